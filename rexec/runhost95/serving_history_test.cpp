// The servings table's rows without Qt: fed by real servings of a TrayServer over loopback (a start
// that later exits, a kill of a token never issued, a program that cannot start, an oversized
// request), with secrets kept out of the command column, and the history's bound.
#include "rexec/runhost95/serving_history.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "rexec/probe_support.h"
#include "rexec/runhost95/tray_server.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/rexec_client.h"

namespace {

using rexec::runhost95::ServingColumn;
using rexec::runhost95::ServingHistory;

class QuietSink : public rexec::LogSink {
 public:
  void Write(rexec::Severity, std::string_view) override {}
};

// A TrayServer served from this thread's own poll loop, as the window's notifiers would.
class HistoryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(server_.StartListening());
  }
  void TearDown() override {
    // A probe the test did not get to kill: still this process's child, so its pid names it.
    for (uint32_t token : tokens_) {
      const pid_t pid = server_.processes().PidOf(token);
      if (pid > 0 && kill(pid, SIGKILL) == 0) waitpid(pid, nullptr, 0);
    }
    server_.StopListening();
  }

  // One exchange from another thread while this one serves; the decoded reply.
  std::optional<uint32_t> Exchange(const std::string& request) {
    const uint16_t port = port_;
    auto exchange = std::async(
        std::launch::async, [=] { return testkit::RexecExchange("127.0.0.1", port, request, false, 5000); });
    EXPECT_TRUE(
        ServeUntil([&] { return exchange.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const std::optional<uint32_t> reply = testkit::DecodeRexecReply(exchange.get().reply);
    if (reply && request[0] == 'C') tokens_.push_back(*reply);
    return reply;
  }

  // Serves until done() or ten seconds have gone; false on the time.
  template <typename Done>
  bool ServeUntil(Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::vector<pollfd> fds{{server_.listen_fd(), POLLIN, 0}, {server_.wait_fd(), POLLIN, 0}};
      for (int fd : waiting_) fds.push_back({fd, POLLIN, 0});
      const int next = server_.NextWaitMs();
      poll(fds.data(), fds.size(), next < 0 || next > 20 ? 20 : next);
      if (fds[0].revents != 0) {
        const int fd = server_.OnSocketEvent();
        for (int dropped : server_.TakeDropped()) waiting_.erase(dropped);
        if (fd >= 0) waiting_.insert(fd);
      }
      if (fds[1].revents != 0) server_.OnProcessExit();
      for (size_t i = 2; i < fds.size(); ++i)
        if (fds[i].revents != 0 && server_.OnConnectionEvent(fds[i].fd)) waiting_.erase(fds[i].fd);
      for (int fd : server_.OnTimer()) waiting_.erase(fd);
    }
    return true;
  }

  std::string Row(size_t i) const {
    std::string text;
    for (ServingColumn c :
         {ServingColumn::kPeer, ServingColumn::kCommand, ServingColumn::kToken, ServingColumn::kEnd})
      text += (text.empty() ? "" : " | ") + history_.Cell(i, c);
    return text;
  }

  rexec_test::TempDir dir_;
  QuietSink sink_;
  ServingHistory history_;
  uint16_t port_ = testkit::FreePort();
  rexec::runhost95::TrayServer server_{port_, sink_, &history_};
  std::set<int> waiting_;
  std::vector<uint32_t> tokens_;  // of every start
};

TEST_F(HistoryFixture, RealServingsBecomeRows) {
  const std::string probe = testkit::BinPath("rexec_probe");
  const std::string record = dir_.path() + "/a";
  const auto before = std::chrono::system_clock::now();
  const std::optional<uint32_t> token =
      Exchange(testkit::RexecStartRequest(probe + " " + record + " --password=hunter2 -secret s3"));
  ASSERT_TRUE(token && *token != 0);
  ASSERT_EQ(history_.size(), 1u);
  const rexec::ServingEvent& start = history_.row(0);
  EXPECT_EQ(start.peer_ip, "127.0.0.1");
  EXPECT_GT(start.peer_port, 0);
  EXPECT_GE(start.time, before);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%X", *token);
  EXPECT_EQ(history_.Cell(0, ServingColumn::kToken), hex);
  EXPECT_EQ(history_.Cell(0, ServingColumn::kCommand), probe + " " + record + " --password=*** -secret ***");
  EXPECT_EQ(history_.Cell(0, ServingColumn::kEnd), "started");

  // The kill has a row of its own; the process's end reaches the start's row once it is reaped.
  EXPECT_EQ(Exchange(testkit::RexecKillRequest(*token)), 1u);
  ASSERT_TRUE(ServeUntil([&] { return history_.row(0).end != rexec::ServingEnd::kStarted; }));
  EXPECT_EQ(history_.Cell(0, ServingColumn::kEnd), "signal 9 (SIGKILL)");
  const std::string peer = history_.Cell(1, ServingColumn::kPeer);
  EXPECT_EQ(peer.rfind("127.0.0.1:", 0), 0u) << peer;
  EXPECT_EQ(Row(1), peer + " |  | " + hex + " | killed");

  const std::optional<uint32_t> exits =
      Exchange(testkit::RexecStartRequest(probe + " --exit " + dir_.path() + "/b"));
  ASSERT_TRUE(exits && *exits != 0);
  ASSERT_TRUE(ServeUntil([&] { return history_.row(2).end != rexec::ServingEnd::kStarted; }));
  EXPECT_EQ(history_.Cell(2, ServingColumn::kEnd), "exit code 0");

  EXPECT_EQ(Exchange(testkit::RexecKillRequest(0x12345678u)), 0u);
  EXPECT_EQ(Exchange(testkit::RexecStartRequest("no-such-program-zenthra a b")), 0u);
  EXPECT_EQ(Exchange("C" + std::string(300, 'x')), 0u);
  ASSERT_EQ(history_.size(), 6u);
  const auto peer_of = [&](size_t row) { return history_.Cell(row, ServingColumn::kPeer); };
  EXPECT_EQ(Row(3), peer_of(3) + " |  | 12345678 | failed: no live process of this token");
  EXPECT_EQ(
      Row(4),
      peer_of(4) + " | no-such-program-zenthra a b |  | failed: cannot start: No such file or directory");
  EXPECT_EQ(Row(5), peer_of(5) + " |  |  | refused: request of more than 255 bytes");
}

TEST(ServingHistory, KeepsTheNewestAndTellsItsViewInOrder) {
  struct Recorder : rexec::runhost95::ServingHistoryListener {
    void WillDropOldest() override { calls.push_back("drop?"); }
    void DroppedOldest() override { calls.push_back("drop"); }
    void WillAppend(size_t row) override { calls.push_back("append? " + std::to_string(row)); }
    void Appended() override { calls.push_back("append"); }
    void Changed(size_t row) override { calls.push_back("changed " + std::to_string(row)); }
    std::vector<std::string> calls;
  } recorder;
  ServingHistory history(2);
  history.SetListener(&recorder);
  for (uint32_t token : {1u, 2u, 3u}) {
    rexec::ServingEvent event;
    event.token = token;
    event.end = rexec::ServingEnd::kStarted;
    history.Served(event);
  }
  history.ProcessEnded(3, rexec::ServingEnd::kSignalled, 9);
  history.ProcessEnded(1, rexec::ServingEnd::kExited, 0);  // its row is gone: nothing changes
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history.row(0).token, 2u);
  EXPECT_EQ(history.Cell(1, ServingColumn::kEnd), "signal 9 (SIGKILL)");
  EXPECT_EQ(recorder.calls, (std::vector<std::string>{"append? 0", "append", "append? 1", "append", "drop?",
                                                      "drop", "append? 1", "append", "changed 1"}));
}

TEST(ServingHistory, ShownCommandMasksSecretsOnly) {
  struct Case {
    const char* text;
    const char* shown;
  };
  const Case cases[] = {
      {"sim -v 10.0.0.5 2001 P1 U1", "sim -v 10.0.0.5 2001 P1 U1"},
      {"sim --password=hunter2 x", "sim --password=*** x"},
      {"sim --db-passwd hunter2 x", "sim --db-passwd *** x"},
      {"sim /PWD:hunter2", "sim /PWD:***"},
      {"sim secret=abc token=def", "sim secret=*** token=***"},
      {"sim password= x", "sim password= x"},      // nothing to hide
      {"sim passwords.txt", "sim passwords.txt"},  // a plain word is no option
      {"sim --password", "sim --password"},        // its value never came
      {"sim \x1b[2J\n", "sim ?[2J?"},              // made printable as the log does
      // Words as the program gets them: a tab separates, quotes keep a value with blanks whole.
      {"sim --password\thunter2 x", "sim --password?*** x"},
      {"sim --password \"hunter 2\" x", "sim --password *** x"},
      {"sim \"--password=hunter 2\" x", "sim --password=*** x"},
      {"sim --token=\"a b\" \"two words\"", "sim --token=*** \"two words\""},
  };
  for (const Case& c : cases) EXPECT_EQ(rexec::ShownCommand(c.text), c.shown) << c.text;
}

}  // namespace
