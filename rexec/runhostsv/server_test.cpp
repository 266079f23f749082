// The remote-execute protocol against the real RUNHOSTSV -go on a free port.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <cstring>
#include <future>
#include <thread>
#include <utility>
#include <vector>

#include "common/rexec_request.h"
#include "platform/net.h"
#include "rexec/connection.h"
#include "rexec/runhostsv/test_support.h"
#include "testkit/rexec_client.h"
#include "testkit/slow_peers.h"
#include "testkit/two_hosts.h"

using namespace common;

namespace {

using rexec_test::ProbeRecord;
using rexec_test::Server;
using rexec_test::TempDir;
using testkit::DecodeRexecReply;
using testkit::RexecExchange;
using testkit::RexecKill;
using testkit::RexecKillRequest;
using testkit::RexecStart;

const std::string kZero("\0\0\0\0", 4);

class RexecServer : public ::testing::Test {
 protected:
  void SetUp() override {
    rexec_test::PrepareEnvironment();
    ASSERT_FALSE(dir_.path().empty());
    server_ = std::make_unique<Server>(dir_.path());
    ASSERT_TRUE(server_->started()) << server_->process().output();
  }
  void TearDown() override { server_.reset(); }

  std::string Record(const std::string& name) { return dir_.path() + "/" + name; }
  // Starts the probe by bare name with the record path and args; returns token and record.
  std::pair<uint32_t, ProbeRecord> StartProbe(const std::string& record, const std::string& args = "") {
    auto token =
        RexecStart(server_->port(), "rexec_probe " + Record(record) + (args.empty() ? "" : " " + args));
    EXPECT_TRUE(token.has_value());
    auto r = rexec_test::WaitRecord(Record(record));
    EXPECT_TRUE(r.has_value()) << server_->process().output();
    if (r) server_->Track(r->pid);
    return {token.value_or(0), r.value_or(ProbeRecord{})};
  }

  TempDir dir_;
  std::unique_ptr<Server> server_;
};

TEST_F(RexecServer, StartAndKillRealProcess) {
  const std::string command = "rexec_probe " + Record("a") + " one two";
  auto start = RexecExchange("127.0.0.1", server_->port(), "C" + command);
  ASSERT_TRUE(start.closed);
  ASSERT_EQ(start.reply.size(), 4u);
  auto token = DecodeRexecReply(start.reply);
  ASSERT_NE(*token, 0u);
  auto line = server_->Line("Execution ");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("Execution " + command + " for 127.0.0.1:", 0), 0u) << *line;
  EXPECT_NE(line->find(" Success"), std::string::npos) << *line;

  auto record = rexec_test::WaitRecord(Record("a"));
  ASSERT_TRUE(record);
  server_->Track(record->pid);
  EXPECT_EQ(record->args, (std::vector<std::string>{"rexec_probe", Record("a"), "one", "two"}));
  EXPECT_EQ(record->sid, record->pid) << "the process leads a session of its own";
  EXPECT_EQ(record->stdin_path, "/dev/null");
  EXPECT_EQ(record->cwd, dir_.path()) << "a bare program name keeps the server's directory";
  EXPECT_TRUE(rexec_test::Alive(record->pid));

  // The kill request carries the start reply's four bytes exactly as they came.
  std::string kill_request = "D" + std::string(start.reply.begin(), start.reply.end());
  EXPECT_EQ(kill_request, RexecKillRequest(*token));
  auto kill = RexecExchange("127.0.0.1", server_->port(), kill_request);
  EXPECT_EQ(kill.reply, (std::vector<uint8_t>{1, 0, 0, 0}));
  EXPECT_TRUE(rexec_test::WaitGone(record->pid)) << "killed and reaped";
  line = server_->Line("DestroyProcess()");
  ASSERT_TRUE(line);
  EXPECT_EQ(line->rfind("DestroyProcess() for 127.0.0.1:", 0), 0u);
  EXPECT_NE(line->find(" completed"), std::string::npos) << *line;
}

TEST_F(RexecServer, ProgramWithDirectoryRunsThereEvenWithPathArguments) {
  const std::string bin_dir = testkit::BinPath("");
  // Arguments that hold paths must not change where the program runs.
  auto token =
      RexecStart(server_->port(), testkit::BinPath("rexec_probe") + " " + Record("b") + " /etc/passwd");
  ASSERT_TRUE(token);
  ASSERT_NE(*token, 0u);
  auto record = rexec_test::WaitRecord(Record("b"));
  ASSERT_TRUE(record);
  server_->Track(record->pid);
  EXPECT_EQ(record->cwd + "/", std::filesystem::canonical(bin_dir).string() + "/");
  EXPECT_EQ(RexecKill(server_->port(), *token), 1u);
}

TEST_F(RexecServer, KillOfTokensNeverIssuedOrAlreadyUsed) {
  EXPECT_EQ(RexecKill(server_->port(), 0x12345678u), 0u);
  EXPECT_EQ(RexecKill(server_->port(), 0u), 0u);
  auto line = server_->Line("DestroyProcess()");
  ASSERT_TRUE(line);
  EXPECT_NE(line->find(" failed"), std::string::npos) << *line;

  auto [token, record] = StartProbe("c");
  ASSERT_NE(token, 0u);
  EXPECT_EQ(RexecKill(server_->port(), token), 1u);
  EXPECT_EQ(RexecKill(server_->port(), token), 0u) << "a token is honoured once";
  EXPECT_TRUE(rexec_test::WaitGone(record.pid));
  EXPECT_EQ(RexecKill(server_->port(), token), 0u);
  // A neighbour of a real token is not one either.
  EXPECT_EQ(RexecKill(server_->port(), token + 1), 0u);
}

// A unit that is a script ends with what it started beside it (its process group), as a unit
// started through ssh does; what moved to a session of its own is left alone.
TEST_F(RexecServer, KillEndsTheProcessGroupOfTheStart) {
  auto token = RexecStart(server_->port(), "sh -c \"rexec_probe " + Record("g") + " & wait\"");
  ASSERT_TRUE(token);
  ASSERT_NE(*token, 0u);
  auto record = rexec_test::WaitRecord(Record("g"));
  ASSERT_TRUE(record) << server_->process().output();
  server_->Track(record->pid);
  EXPECT_EQ(RexecKill(server_->port(), *token), 1u);
  EXPECT_TRUE(rexec_test::WaitGone(record->pid, 3000)) << "the script's child outlived its kill";
}

TEST_F(RexecServer, ProcessThatEndedByItselfIsForgotten) {
  auto token = RexecStart(server_->port(), "rexec_probe --exit " + Record("d"));
  ASSERT_TRUE(token);
  ASSERT_NE(*token, 0u);
  auto record = rexec_test::WaitRecord(Record("d"));
  ASSERT_TRUE(record);
  EXPECT_TRUE(rexec_test::WaitGone(record->pid)) << "an exited child is reaped, not left a zombie";
  EXPECT_EQ(RexecKill(server_->port(), *token), 0u);
}

// The end of every started process is logged when it is reaped: its code, or its signal by name.
TEST_F(RexecServer, TheEndOfEveryStartedProcessIsLogged) {
  struct Case {
    std::string command;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"sh -c \"exit 3\"", " ended, exit code 3: sh -c \"exit 3\""},
      {"sh -c \"kill -SEGV $$\"", " ended by signal 11 (SIGSEGV): sh -c \"kill -SEGV $$\""},
      {"sh -c true", " ended, exit code 0: sh -c true"},
  };
  for (const auto& c : cases) {
    auto token = RexecStart(server_->port(), c.command);
    ASSERT_TRUE(token && *token != 0) << c.command;
    char pid[16];
    std::snprintf(pid, sizeof pid, "PID:%X", *token);
    auto line = server_->Line(pid + std::string(" ended"));
    ASSERT_TRUE(line) << c.command;
    EXPECT_EQ(*line, pid + c.line);
  }
  auto [token, record] = StartProbe("k");
  ASSERT_NE(token, 0u);
  EXPECT_EQ(RexecKill(server_->port(), token), 1u);
  char pid[16];
  std::snprintf(pid, sizeof pid, "PID:%X", token);
  auto line = server_->Line(pid + std::string(" ended"));
  ASSERT_TRUE(line);
  EXPECT_NE(line->find("ended by signal 9 (SIGKILL): rexec_probe"), std::string::npos) << *line;
}

TEST_F(RexecServer, WrongFirstByteEmptyRequestAndSingleC) {
  struct Case {
    std::string request;
    bool half_close;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"X1234", false, {"execute wrong flag", "DestroyProcess() for 127.0.0.1:"}},
      {"", true, {"execute wrong flag", "DestroyProcess() for 127.0.0.1:"}},
      {"c/bin/true", false, {"execute wrong flag", "DestroyProcess() for 127.0.0.1:"}},
      {"C", false, {"Execution  for 127.0.0.1:"}},
      {"Cno-such-program-zenthra arg", false, {"Execution no-such-program-zenthra arg for 127.0.0.1:"}},
      {"C/nonexistent/dir/prog", false, {"Execution /nonexistent/dir/prog for 127.0.0.1:"}},
  };
  for (const Case& c : cases) {
    auto result = RexecExchange("127.0.0.1", server_->port(), c.request, c.half_close);
    EXPECT_EQ(std::string(result.reply.begin(), result.reply.end()), kZero) << c.request;
    EXPECT_TRUE(result.closed);
    for (const auto& expected : c.lines) {
      auto line = server_->Line(expected.substr(0, 12));
      ASSERT_TRUE(line) << c.request;
      EXPECT_EQ(line->rfind(expected, 0), 0u) << *line;
      if (expected.rfind("DestroyProcess", 0) == 0) {
        EXPECT_NE(line->find(" failed"), std::string::npos) << *line;
      }
      if (expected.rfind("Execution", 0) == 0) {
        EXPECT_NE(line->find(" Failed"), std::string::npos) << *line;
      }
    }
  }
}

TEST_F(RexecServer, CommandTextOf254UsedWholeLongerRefused) {
  const std::string head = "rexec_probe " + Record("e") + " ";
  ASSERT_LT(head.size(), 200u);
  std::string tail(254 - head.size(), 'x');
  tail.back() = 'Z';
  auto [token, record] = StartProbe("e", tail);
  ASSERT_NE(token, 0u);
  ASSERT_EQ(record.args.size(), 3u);
  EXPECT_EQ(record.args[2], tail);
  // The outcome still ends its line, and the command's head and tail (program, unit) are in it.
  auto started = server_->Line("Execution ");
  ASSERT_TRUE(started);
  EXPECT_LE(started->size(), rexec::kMaxLogLine);
  EXPECT_EQ(started->rfind("Execution " + head, 0), 0u) << *started;
  EXPECT_NE(started->find("xxZ for 127.0.0.1:"), std::string::npos) << *started;
  EXPECT_EQ(started->substr(started->size() - 8), " Success") << *started;
  EXPECT_EQ(RexecKill(server_->port(), token), 1u);

  // One character more, with or without the NUL: nothing runs, not even the program with its text cut.
  const std::string longer = "rexec_probe " + Record("f") + " " + std::string(254 - head.size() + 1, 'x');
  for (bool terminated : {true, false}) {
    const std::string request = terminated ? testkit::RexecStartRequest(longer) : "C" + longer;
    EXPECT_EQ(RexecExchange("127.0.0.1", server_->port(), request).reply, std::vector<uint8_t>(4, 0));
  }
  auto line = server_->Line("Refused request of more than 255 bytes from 127.0.0.1:");
  ASSERT_TRUE(line);
  // Both were answered before the log showed a start, and the one start logged is the first probe's.
  EXPECT_FALSE(server_->Line("Execution rexec_probe " + Record("f"), 0));
  EXPECT_EQ(access(Record("f").c_str(), F_OK), -1);
}

// Two segments with a pause between them, as a slow network delivers one request: it runs whole.
TEST_F(RexecServer, RequestInTwoSegmentsRunsWhole) {
  for (bool terminated : {true, false}) {
    const std::string name = terminated ? "seg1" : "seg2";
    const std::string text = "rexec_probe " + Record(name) + " alpha beta";
    const std::string request = terminated ? testkit::RexecStartRequest(text) : "C" + text;
    in_addr lo{};
    platform::ResolveHost("127.0.0.1", &lo, nullptr);
    int fd = platform::TcpConnect(lo, server_->port(), 2000, nullptr);
    ASSERT_GE(fd, 0);
    const size_t cut = request.find(" alpha");
    ASSERT_EQ(send(fd, request.data(), cut, MSG_NOSIGNAL), ssize_t(cut));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(send(fd, request.data() + cut, request.size() - cut, MSG_NOSIGNAL),
              ssize_t(request.size() - cut));
    uint8_t reply[4] = {};
    ASSERT_EQ(recv(fd, reply, sizeof reply, MSG_WAITALL), ssize_t{4});
    platform::CloseSocket(fd);
    const uint32_t token = DecodeReply(reply);
    ASSERT_NE(token, 0u);
    auto record = rexec_test::WaitRecord(Record(name));
    ASSERT_TRUE(record);
    server_->Track(record->pid);
    EXPECT_EQ(record->args, (std::vector<std::string>{"rexec_probe", Record(name), "alpha", "beta"}));
    EXPECT_EQ(RexecKill(server_->port(), token), 1u);
  }
}

// Another peer's process cannot be killed by guessing: tokens are no counters.
TEST_F(RexecServer, GuessedSmallTokensKillNothing) {
  auto [first, a] = StartProbe("t1");
  auto [second, b] = StartProbe("t2");
  ASSERT_NE(first, 0u);
  ASSERT_NE(second, 0u);
  EXPECT_NE(first, second);
  for (uint32_t guess : {1u, 2u, 3u}) {
    if (guess == first || guess == second) continue;  // a one in two billion draw, not a counter
    EXPECT_EQ(RexecKill(server_->port(), guess), 0u) << guess;
  }
  EXPECT_TRUE(rexec_test::Alive(a.pid));
  EXPECT_TRUE(rexec_test::Alive(b.pid));
  EXPECT_EQ(RexecKill(server_->port(), first), 1u);
  EXPECT_EQ(RexecKill(server_->port(), second), 1u);
}

TEST_F(RexecServer, QuotedWordKeepsItsBlanks) {
  auto [token, record] = StartProbe("g", "\"two  words\" plain \"\" \"x\"y");
  ASSERT_NE(token, 0u);
  EXPECT_EQ(record.args,
            (std::vector<std::string>{"rexec_probe", Record("g"), "two  words", "plain", "", "xy"}));
  // No shell sees the text: its special characters reach the program as they are.
  auto [token2, record2] = StartProbe("h", "$HOME `id` ; > *");
  ASSERT_NE(token2, 0u);
  EXPECT_EQ(record2.args,
            (std::vector<std::string>{"rexec_probe", Record("h"), "$HOME", "`id`", ";", ">", "*"}));
}

TEST_F(RexecServer, StartedProcessOutlivesTheServer) {
  // The orphaned probe comes to this process rather than to init, so it can be reaped here.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto [token, record] = StartProbe("i");
  ASSERT_NE(token, 0u);
  ASSERT_TRUE(server_->process().Signal(SIGINT));
  EXPECT_EQ(server_->process().Wait(5000), 0);
  EXPECT_TRUE(rexec_test::Alive(record.pid)) << "the unit keeps running when its server ends";
  EXPECT_EQ(waitpid(record.pid, nullptr, WNOHANG), 0) << "still running, now a child of this process";
  rexec_test::KillProbe(record.pid);
  int status = 0;
  EXPECT_EQ(waitpid(record.pid, &status, 0), record.pid);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST_F(RexecServer, TwentyStartsAndKillsInARow) {
  std::set<uint32_t> tokens;
  for (int i = 0; i < 20; ++i) {
    auto [token, record] = StartProbe("n" + std::to_string(i));
    ASSERT_NE(token, 0u);
    EXPECT_TRUE(tokens.insert(token).second) << "token reused: " << token;
    EXPECT_EQ(RexecKill(server_->port(), token), 1u);
    EXPECT_TRUE(rexec_test::WaitGone(record.pid));
  }
}

// Peers that connect and say nothing (fewer than one address may hold open): a start beside them
// goes through while they wait, and each is answered 0 once its own wait has run out.
TEST_F(RexecServer, SilentPeersDelayNobody) {
  in_addr lo{};
  platform::ResolveHost("127.0.0.1", &lo, nullptr);
  std::vector<int> silent;
  for (size_t i = 0; i + 1 < rexec::kMaxConnectionsPerAddress; ++i) {
    silent.push_back(platform::TcpConnect(lo, server_->port(), 2000, nullptr));
    ASSERT_GE(silent.back(), 0);
  }
  auto token = RexecStart(server_->port(), "rexec_probe " + Record("s")).value_or(0);
  EXPECT_NE(token, 0u);
  // Served while every silent peer is still waited for: none of them has been answered yet.
  for (int fd : silent) {
    char byte;
    EXPECT_EQ(recv(fd, &byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(errno, EAGAIN);
  }
  EXPECT_FALSE(server_->Line("recv() error", 0)) << server_->process().output();
  auto record = rexec_test::WaitRecord(Record("s"));
  ASSERT_TRUE(record);
  server_->Track(record->pid);
  EXPECT_EQ(RexecKill(server_->port(), token), 1u);
  for (int& fd : silent) {
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 10000), 1);
    char reply[8];
    ssize_t n = recv(fd, reply, sizeof reply, 0);
    EXPECT_EQ(std::string(reply, n > 0 ? size_t(n) : 0), kZero);
    platform::CloseSocket(fd);
  }
  auto line = server_->Line("recv() error");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "recv() error " + std::to_string(ETIMEDOUT));
}

// A hundred peers on ten addresses trickle requests a byte at a time and start again whenever they
// are dropped; starts from another address are answered beside them, well within the console's wait.
TEST_F(RexecServer, TricklingPeersDelayNoStart) {
  testkit::SlowPeers peers(server_->port(), 100, 10, 150, 60);
  // Past the first requests' time limit, so that the server has been cutting peers short for a while.
  // Bounded: the peers' own rounds end.
  for (int i = 0; i < 500 && peers.rounds_done() < 10; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(peers.open(), 90);
  EXPECT_GT(peers.dropped(), 0) << "the trickling peers were never cut short";
  const uint16_t port = server_->port();
  const std::string dir = dir_.path();
  auto starts = std::async(std::launch::async, [=] {
    std::vector<uint32_t> tokens;
    for (int i = 0; i < 3; ++i) {
      auto r = RexecExchange("127.0.0.1", port,
                             testkit::RexecStartRequest("rexec_probe " + dir + "/t" + std::to_string(i)),
                             false, 1500);
      tokens.push_back(DecodeRexecReply(r.reply).value_or(0));
    }
    return tokens;
  });
  // The server's lines are read meanwhile, so its output never fills up.
  while (starts.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready)
    server_->process().Drain(20);
  const std::vector<uint32_t> tokens = starts.get();
  for (int i = 0; i < 3; ++i) {
    if (auto record = rexec_test::WaitRecord(Record("t" + std::to_string(i)), 2000))
      server_->Track(record->pid);
    EXPECT_NE(tokens[i], 0u) << "start " << i << " was not answered in time";
  }
}

// A local peer is served only for the server's own user and root, whatever the allow-list says of
// loopback, unless ZENTHRA_REXEC_ALLOW_USERS names its user.
TEST(RexecServerLocalUsers, AnotherUsersPeerIsRefusedUnlessNamed) {
  if (const std::string why = rexec_test::NoOtherUserPeer(); !why.empty()) GTEST_SKIP() << why;
  rexec_test::PrepareEnvironment();
  TempDir dir;
  {
    Server server(dir.path());
    ASSERT_TRUE(server.started()) << server.process().output();
    EXPECT_NE(server.process().output().find("\nAllowed peers: 127.0.0.0/8; local users: root (0)\n"),
              std::string::npos);
    EXPECT_EQ(rexec_test::SendAsNobody(server.port(), "rexec_probe " + dir.path() + "/never"), "no reply");
    auto line = server.Line("Refused connection");
    ASSERT_TRUE(line) << server.process().output();
    EXPECT_EQ(line->rfind("Refused connection from 127.0.0.1:", 0), 0u) << *line;
    EXPECT_NE(line->find("local user 65534 not in ZENTHRA_REXEC_ALLOW_USERS"), std::string::npos) << *line;
    // Our own start still runs, and the refused one never did.
    auto token = RexecStart(server.port(), "rexec_probe " + dir.path() + "/own");
    ASSERT_TRUE(token && *token != 0);
    auto record = rexec_test::WaitRecord(dir.path() + "/own");
    ASSERT_TRUE(record);
    server.Track(record->pid);
    EXPECT_EQ(access((dir.path() + "/never").c_str(), F_OK), -1) << "the refused command ran";
  }
  {
    Server server(dir.path(), {"ZENTHRA_REXEC_ALLOW_USERS=nobody,no-such-user-zenthra"});
    ASSERT_TRUE(server.started()) << server.process().output();
    const std::string start = server.process().output();
    EXPECT_NE(
        start.find("\nZENTHRA_REXEC_ALLOW_USERS: ignored entry 'no-such-user-zenthra' (no such user)\n"),
        std::string::npos)
        << start;
    EXPECT_NE(start.find("; local users: root (0), nobody (65534)\n"), std::string::npos) << start;
    const std::string reply = rexec_test::SendAsNobody(server.port(), "rexec_probe " + dir.path() + "/named");
    EXPECT_EQ(reply.rfind("reply ", 0), 0u) << reply;
    EXPECT_NE(reply, "reply 0");
    auto record = rexec_test::WaitRecord(dir.path() + "/named");
    ASSERT_TRUE(record) << server.process().output();
    server.Track(record->pid);
  }
}

// With ZENTHRA_REXEC_TAG_OUTPUT=1 every line a started program prints, on stdout or stderr, comes out
// of the server as "[UNIT] line", UNIT being the command's last word; a partial last line comes out
// when the program ends and an overlong one in pieces. Without it a program writes to our stdout as is.
TEST(RexecServerTaggedOutput, EachChildsLinesCarryItsUnitName) {
  rexec_test::PrepareEnvironment();
  TempDir dir;
  {
    Server server(dir.path(), {"ZENTHRA_REXEC_TAG_OUTPUT=1"});
    ASSERT_TRUE(server.started()) << server.process().output();
    for (const char* command : {"/bin/sh -c \"echo one; echo two >&2; sleep 0.2; printf tail\" worker1",
                                "/bin/sh -c \"echo three; head -c 5000 /dev/zero | tr '\\0' x\" worker2"}) {
      auto token = RexecStart(server.port(), command);
      ASSERT_TRUE(token && *token != 0) << command;
    }
    std::vector<std::string> worker1, worker2;
    // Bounded: each wait ends after its time.
    for (int i = 0; i < 20 && (worker1.size() < 3 || worker2.size() < 3); ++i) {
      auto line = server.Line("] ", 5000);
      if (!line) break;
      if (line->rfind("[worker1] ", 0) == 0) worker1.push_back(line->substr(10));
      if (line->rfind("[worker2] ", 0) == 0) worker2.push_back(line->substr(10));
    }
    EXPECT_EQ(worker1, (std::vector<std::string>{"one", "two", "tail"})) << server.process().output();
    ASSERT_EQ(worker2.size(), 3u) << server.process().output();
    EXPECT_EQ(worker2[0], "three");
    EXPECT_EQ(worker2[1], std::string(4096, 'x'));
    EXPECT_EQ(worker2[2], std::string(5000 - 4096, 'x'));
  }
  {
    Server server(dir.path());
    ASSERT_TRUE(server.started()) << server.process().output();
    auto token = RexecStart(server.port(), "/bin/sh -c \"echo plain-\"line worker3");
    ASSERT_TRUE(token && *token != 0);
    auto line = server.Line("plain-line");
    ASSERT_TRUE(line) << server.process().output();
    EXPECT_EQ(*line, "plain-line");
  }
}

// ---- a peer from another host: two network namespaces joined by a veth pair ----

// Runs f on a thread that has joined the peer's namespace, so its sockets live there.
template <typename F>
void AsPeer(const testkit::TwoHosts& hosts, F f) {
  if (!hosts.InPeer(std::move(f))) ADD_FAILURE() << "cannot join " << hosts.peer_ns();
}

TEST(RexecServerForeignPeer, RefusedUnlessAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces for a foreign peer";
  rexec_test::PrepareEnvironment();
  testkit::TwoHosts hosts("zr", "192.168.77");
  ASSERT_TRUE(hosts.ok()) << "ip netns / veth set-up failed";
  TempDir dir;

  {
    Server server(dir.path(), {}, hosts.server_ns());
    ASSERT_TRUE(server.started()) << server.process().output();
    testkit::RexecExchangeResult result;
    AsPeer(hosts, [&] {
      result = RexecExchange(hosts.server_ip(), server.port(), "Crexec_probe " + dir.path() + "/never");
    });
    EXPECT_TRUE(result.connected);
    EXPECT_TRUE(result.closed);
    EXPECT_TRUE(result.reply.empty()) << "a refused peer gets no reply";
    auto line = server.Line("Refused connection");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->rfind("Refused connection from " + hosts.peer_ip() + ":", 0), 0u) << *line;
    EXPECT_EQ(access((dir.path() + "/never").c_str(), F_OK), -1) << "nothing was started";
  }
  {
    Server server(dir.path(), {"ZENTHRA_REXEC_ALLOW=192.168.77.0/30"}, hosts.server_ns());
    ASSERT_TRUE(server.started()) << server.process().output();
    std::optional<uint32_t> token, killed;
    AsPeer(hosts, [&] {
      token = RexecStart(server.port(), "rexec_probe " + dir.path() + "/allowed", hosts.server_ip());
    });
    ASSERT_TRUE(token);
    EXPECT_NE(*token, 0u);
    auto record = rexec_test::WaitRecord(dir.path() + "/allowed");
    ASSERT_TRUE(record);
    server.Track(record->pid);
    AsPeer(hosts, [&] { killed = RexecKill(server.port(), *token, hosts.server_ip()); });
    EXPECT_EQ(killed, 1u);
    EXPECT_TRUE(rexec_test::WaitGone(record->pid));
  }
}

}  // namespace
