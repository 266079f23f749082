// The connection handling in this process, for what the service program does not show: the tray
// server's variant, the request buffer rules and reply encoding.
#include "rexec/connection.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/net.h"
#include "testkit/free_port.h"
#include "testkit/host_address.h"
#include "testkit/process.h"

namespace {

struct Line {
  rexec::Severity severity;
  std::string text;
};

class CapturingSink : public rexec::LogSink {
 public:
  void Write(rexec::Severity severity, std::string_view line) override {
    lines.push_back({severity, std::string(line)});
  }
  std::vector<Line> lines;
};

// A listener and a client already connected to it: ServeConnection finds the connection pending.
class ServeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    listen_fd_ = platform::TcpListen(0, 4, nullptr, nullptr);
    ASSERT_GE(listen_fd_, 0);
    platform::SetBlocking(listen_fd_, false, nullptr);
    context_.log = &sink_;
    context_.processes = &processes_;
    context_.request_timeout_ms = 300;
  }
  void TearDown() override {
    platform::CloseSocket(client_);
    platform::CloseSocket(listen_fd_);
  }
  void Connect() {
    in_addr lo{};
    platform::ResolveHost("127.0.0.1", &lo, nullptr);
    client_ = platform::TcpConnect(lo, platform::LocalPort(listen_fd_), 2000, nullptr);
    ASSERT_GE(client_, 0);
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(client_, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
  }
  // Serves one connection with this process's descriptors used up but spare (the limit lowered to 256
  // and filled), then frees them.
  rexec::ServeOutcome ServeShortOfDescriptors(int spare) {
    rlimit saved{};
    EXPECT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> filler;
    for (int fd; filler.size() < 256 && (fd = dup(listen_fd_)) >= 0;) filler.push_back(fd);
    for (; spare > 0 && !filler.empty(); --spare) {
      close(filler.back());
      filler.pop_back();
    }
    const rexec::ServeOutcome outcome = rexec::ServeConnection(listen_fd_, buffer_, context_);
    for (int fd : filler) close(fd);
    EXPECT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    return outcome;
  }
  // What the server sent before closing.
  std::string Reply() {
    std::string out;
    char buf[16];
    ssize_t r;
    while ((r = recv(client_, buf, sizeof buf, 0)) > 0) out.append(buf, size_t(r));
    return out;
  }

  CapturingSink sink_;
  rexec::ProcessTable processes_;
  rexec::ServeContext context_;
  rexec::RequestBuffer buffer_;
  int listen_fd_ = -1;
  int client_ = -1;
};

TEST(RexecPrintable, ControlBytesCannotForgeLines) {
  EXPECT_EQ(rexec::Printable("a\nb\r\x1b[2Jc\x7f\xff"), "a?b??[2Jc??");
  EXPECT_EQ(rexec::Printable("plain text 1"), "plain text 1");
}

TEST(RexecLogSink, LinesAreCutAt255) {
  CapturingSink sink;
  sink.Logf(rexec::Severity::kInfo, "%s", std::string(400, 'x').c_str());
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].text, std::string(255, 'x'));
}

TEST(RexecExecute, WrongFirstByteAndShortKill) {
  CapturingSink sink;
  rexec::ProcessTable processes;
  rexec::RequestBuffer buffer;
  buffer.bytes[0] = 'X';
  EXPECT_EQ(rexec::ExecuteRequest(buffer, processes, sink), 0u);
  ASSERT_EQ(sink.lines.size(), 1u);
  EXPECT_EQ(sink.lines[0].text, "execute wrong flag");
  EXPECT_EQ(sink.lines[0].severity, rexec::Severity::kError);
  // "D" alone reads the zeroed bytes as token 0, which is never issued.
  std::memset(buffer.bytes, 0, sizeof buffer.bytes);
  buffer.bytes[0] = 'D';
  EXPECT_EQ(rexec::ExecuteRequest(buffer, processes, sink), 0u);
}

TEST(RexecExecute, FullBufferIsCutAtByte255) {
  CapturingSink sink;
  rexec::ProcessTable processes;
  rexec::RequestBuffer buffer;
  std::memset(buffer.bytes, 'a', sizeof buffer.bytes);
  buffer.bytes[0] = 'C';
  // "aaaa…" (254 characters) is no program; what matters is that nothing reads past the buffer.
  EXPECT_EQ(rexec::ExecuteRequest(buffer, processes, sink), 0u);
  EXPECT_EQ(buffer.bytes[255], 0);
}

TEST_F(ServeFixture, TrayLogsPeerAndBytes) {
  context_.kind = rexec::ServerKind::kTray;
  Connect();
  Send("Z\nforged");
  EXPECT_EQ(rexec::ServeConnection(listen_fd_, buffer_, context_), rexec::ServeOutcome::kServed);
  EXPECT_EQ(Reply(), std::string("\0\0\0\0", 4));
  ASSERT_EQ(sink_.lines.size(), 4u);
  EXPECT_EQ(sink_.lines[0].text.rfind("Accepted connection from 127.0.0.1: ", 0), 0u) << sink_.lines[0].text;
  EXPECT_EQ(sink_.lines[1].text, "received 8 bytes 'Z?forged'");
  EXPECT_EQ(sink_.lines[2].text, "execute wrong flag");
  EXPECT_EQ(sink_.lines[3].text.rfind("DestroyProcess() for 127.0.0.1:", 0), 0u);
  EXPECT_NE(sink_.lines[3].text.find(" failed"), std::string::npos);
  EXPECT_EQ(sink_.lines[3].severity, rexec::Severity::kWarning);
}

// The value of an argument named like a password reaches no log line: not the received bytes, not the
// outcome, not the end of the process.
TEST_F(ServeFixture, SecretsInACommandAreNotLogged) {
  context_.kind = rexec::ServerKind::kTray;
  for (const char* command : {"/bin/true --password=hunter2", "no-such-program-zenthra -secret hunter2"}) {
    Connect();
    Send(std::string("C") + command + '\0');
    EXPECT_EQ(rexec::ServeConnection(listen_fd_, buffer_, context_), rexec::ServeOutcome::kServed);
    Reply();
    platform::CloseSocket(client_);
  }
  // The started one's end, reaped as a host would.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (processes_.size() > 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{processes_.wait_fd(), POLLIN, 0};
    poll(&p, 1, 50);
    rexec::ReapProcesses(processes_, sink_);
  }
  std::vector<std::string> lines;
  for (const Line& line : sink_.lines) {
    EXPECT_EQ(line.text.find("hunter2"), std::string::npos) << line.text;
    lines.push_back(line.text.substr(0, line.text.find(" for ")));
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "received 30 bytes 'C/bin/true --password=***'"),
            lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Execution /bin/true --password=***"), lines.end());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "Execution no-such-program-zenthra -secret ***"),
            lines.end());
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
    return line.find(" ended, exit code 0: /bin/true --password=***") != std::string::npos;
  }));
}

TEST_F(ServeFixture, TraySilentPeerClosedWithoutReply) {
  context_.kind = rexec::ServerKind::kTray;
  Connect();
  EXPECT_EQ(rexec::ServeConnection(listen_fd_, buffer_, context_), rexec::ServeOutcome::kServed);
  EXPECT_EQ(Reply(), "");
  ASSERT_EQ(sink_.lines.size(), 2u);
  EXPECT_EQ(sink_.lines[1].text, "recv() error " + std::to_string(ETIMEDOUT));
}

TEST_F(ServeFixture, ServiceSilentPeerGetsZero) {
  Connect();
  EXPECT_EQ(rexec::ServeConnection(listen_fd_, buffer_, context_), rexec::ServeOutcome::kServed);
  EXPECT_EQ(Reply(), std::string("\0\0\0\0", 4));
  ASSERT_EQ(sink_.lines.size(), 3u);
  EXPECT_EQ(sink_.lines[0].text, "recv() error " + std::to_string(ETIMEDOUT));
  EXPECT_EQ(sink_.lines[1].text, "execute wrong flag");
}

TEST_F(ServeFixture, PeerOutsideTheListIsClosedUnread) {
  auto own = testkit::NonLoopbackAddress();
  if (!own) GTEST_SKIP() << "this host has no non-loopback IPv4 address to play a foreign peer";
  client_ = platform::TcpConnect(*own, platform::LocalPort(listen_fd_), 2000, nullptr);
  ASSERT_GE(client_, 0);
  Send("C/bin/true");
  EXPECT_EQ(rexec::ServeConnection(listen_fd_, buffer_, context_), rexec::ServeOutcome::kRefused);
  EXPECT_EQ(Reply(), "");
  EXPECT_EQ(processes_.size(), 0u);
  ASSERT_EQ(sink_.lines.size(), 1u);
  const std::string peer = platform::DottedAddress(*own);
  EXPECT_EQ(sink_.lines[0].text.rfind("Refused connection from " + peer + ":", 0), 0u) << sink_.lines[0].text;
  EXPECT_EQ(sink_.lines[0].severity, rexec::Severity::kWarning);
  EXPECT_EQ(buffer_.bytes[0], 0) << "nothing of the request may have been read";

  // The same peer is served once its address is allowed.
  platform::CloseSocket(client_);
  sink_.lines.clear();
  const rexec::AllowList allow = rexec::AllowList::FromText(peer, nullptr);
  context_.allow = &allow;
  client_ = platform::TcpConnect(*own, platform::LocalPort(listen_fd_), 2000, nullptr);
  ASSERT_GE(client_, 0);
  Send("Q");
  EXPECT_EQ(rexec::ServeConnection(listen_fd_, buffer_, context_), rexec::ServeOutcome::kServed);
  EXPECT_EQ(Reply(), std::string("\0\0\0\0", 4));
}

// A server with no descriptor left still takes the pending connection off the queue and closes it:
// left there it would keep the listening socket readable, and taken for a broken listener it would
// stop the service (or, in the tray, wake it again and again). Once descriptors are free again, peers
// are served as before.
TEST_F(ServeFixture, NoDescriptorLeftTurnsThePeerAwayAndServesOn) {
  for (const rexec::ServerKind kind : {rexec::ServerKind::kService, rexec::ServerKind::kTray}) {
    SCOPED_TRACE(kind == rexec::ServerKind::kTray ? "tray" : "service");
    context_.kind = kind;
    Connect();
    Send(std::string("D\0\0\0\0", 5));
    ASSERT_EQ(rexec::ServeConnection(listen_fd_, buffer_, context_), rexec::ServeOutcome::kServed);
    EXPECT_EQ(Reply(), std::string("\0\0\0\0", 4));
    platform::CloseSocket(client_);
    Connect();
    sink_.lines.clear();

    const rexec::ServeOutcome outcome = ServeShortOfDescriptors(0);

    EXPECT_EQ(outcome, rexec::ServeOutcome::kRefused);
    pollfd p{client_, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1) << "the peer was left waiting";
    EXPECT_EQ(Reply(), "");
    pollfd pending{listen_fd_, POLLIN, 0};
    EXPECT_EQ(poll(&pending, 1, 0), 0) << "the connection is still queued";
    ASSERT_EQ(sink_.lines.size(), 1u);
    EXPECT_EQ(sink_.lines[0].text.rfind("Refused connection from 127.0.0.1:", 0), 0u) << sink_.lines[0].text;
    EXPECT_NE(sink_.lines[0].text.find("(no descriptor left)"), std::string::npos) << sink_.lines[0].text;

    platform::CloseSocket(client_);
    Connect();
    Send(std::string("D\0\0\0\0", 5));
    EXPECT_EQ(rexec::ServeConnection(listen_fd_, buffer_, context_), rexec::ServeOutcome::kServed);
    EXPECT_EQ(Reply(), std::string("\0\0\0\0", 4));
    platform::CloseSocket(client_);
  }
}

// A peer on this host, through loopback or one of its other addresses, is a local user whose owner
// the kernel is asked for. With a descriptor for the connection but none to ask with, the server must
// neither take a peer on a LAN address for a foreign host that the allow-list lets in, unchecked, nor
// blame the peer: it is turned away for want of descriptors.
TEST_F(ServeFixture, ALocalPeerIsNeverServedUncheckedForWantOfDescriptors) {
  std::vector<in_addr> targets(1);
  platform::ResolveHost("127.0.0.1", &targets[0], nullptr);
  if (auto own = testkit::NonLoopbackAddress()) targets.push_back(*own);
  std::string allowed;
  for (const in_addr& target : targets) allowed += platform::DottedAddress(target) + ",";
  const rexec::AllowList allow = rexec::AllowList::FromText(allowed, nullptr);
  context_.allow = &allow;
  // A first serving, so the descriptor a server holds in reserve is held already.
  Connect();
  Send(std::string("D\0\0\0\0", 5));
  ASSERT_EQ(rexec::ServeConnection(listen_fd_, buffer_, context_), rexec::ServeOutcome::kServed);
  platform::CloseSocket(client_);

  for (const in_addr& target : targets) {
    const std::string peer = platform::DottedAddress(target);
    SCOPED_TRACE(peer);
    client_ = platform::TcpConnect(target, platform::LocalPort(listen_fd_), 2000, nullptr);
    ASSERT_GE(client_, 0);
    Send(std::string("D\0\0\0\0", 5));
    sink_.lines.clear();

    // Room for the accepted connection and nothing more.
    const rexec::ServeOutcome outcome = ServeShortOfDescriptors(1);

    EXPECT_EQ(outcome, rexec::ServeOutcome::kRefused);
    ASSERT_EQ(sink_.lines.size(), 1u);
    EXPECT_EQ(sink_.lines[0].text.rfind("Refused connection from " + peer + ":", 0), 0u)
        << sink_.lines[0].text;
    EXPECT_NE(sink_.lines[0].text.find("(no descriptor left)"), std::string::npos) << sink_.lines[0].text;
    platform::CloseSocket(client_);
  }
}

TEST_F(ServeFixture, NothingPendingIsNotAnAcceptFailure) {
  EXPECT_EQ(rexec::ServeConnection(listen_fd_, buffer_, context_), rexec::ServeOutcome::kNothing);
  EXPECT_TRUE(sink_.lines.empty());
  int bad = -1;
  EXPECT_EQ(rexec::ServeConnection(bad, buffer_, context_), rexec::ServeOutcome::kAcceptFailed);
  ASSERT_EQ(sink_.lines.size(), 1u);
  EXPECT_EQ(sink_.lines[0].text, "accept()");
}

}  // namespace
