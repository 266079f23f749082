// znrun and the ways a run ends: on servers of its own whatever else runs on the file's ports, a run
// left behind ended with --end, the units' real causes and exit codes, a prompt shown before its
// input, a file it may only read, peers that refuse it, and names from the hub that are not safe.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fixed_text.h"
#include "common/protocol.h"
#include "platform/net.h"
#include "testkit/raw_peer.h"
#include "tests/e2e/znrun_fixture.h"

using namespace common;

namespace {

using namespace znrun_e2e;
namespace fs = std::filesystem;

// Someone else's queue server and remote-execute server hold the file's ports, the latter with a
// fake unit program first on its PATH: a --local run uses neither, and two --local runs of the same
// project at once never meet.
TEST_F(ZnrunTest, LocalRunsUseServersOfTheirOwnOnly) {
  const std::string fake_dir = dir_ + "/fake";
  const std::string mark = dir_ + "/fake-ran";
  fs::create_directory(fake_dir);
  WriteProject("fake/zenthra-hello", "#!/bin/sh\ntouch " + mark + "\n");
  fs::permissions(fake_dir + "/zenthra-hello", fs::perms::owner_all);
  auto foreign_qs = testkit::StartQueueServer(qs_port_);
  ASSERT_TRUE(foreign_qs->ready()) << foreign_qs->Tail();
  const char* path_now = std::getenv("PATH");
  testkit::Process::Options fake_path;
  fake_path.env = {"PATH=" + fake_dir + ":" + (path_now != nullptr ? path_now : "/usr/bin:/bin")};
  testkit::Process foreign_rexec(testkit::BinPath("RUNHOSTSV"), {"-go", std::to_string(rexec_port_)},
                                 fake_path);
  for (int i = 0; i < 100 && !testkit::Accepts(rexec_port_); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(testkit::Accepts(rexec_port_));

  const Result hello = Run({"--local", "--timeout", "60", CopyExample("hello")});
  EXPECT_EQ(hello.exit_code, 0) << hello.output;
  EXPECT_TRUE(Has(hello.output, "hello> line 3 of 3")) << hello.output;
  EXPECT_FALSE(fs::exists(mark));
  EXPECT_FALSE(Has(foreign_qs->Output(), "hello")) << foreign_qs->Tail();

  // Two runs of the project (from two copies of its file) at once, each on its own servers.
  const std::string first_path = CopyExample("echo");
  fs::create_directory(dir_ + "/second");
  const std::string second_path = dir_ + "/second/echo.txt";
  fs::copy_file(first_path, second_path);
  testkit::Process first(testkit::BinPath("znrun"), {"--local", first_path});
  ASSERT_TRUE(first.WaitFor("echo: SCANF", 30000).has_value()) << first.output();
  const Result second = Run({"--local", "--timeout", "60", second_path}, "the second\n");
  EXPECT_EQ(second.exit_code, 0) << second.output;
  EXPECT_TRUE(Has(second.output, "you typed 'the second'")) << second.output;
  EXPECT_FALSE(Has(second.output, "already")) << second.output;
  first.Write("the first\n");
  first.CloseStdin();
  const auto first_code = first.Wait(30000);
  first.Drain(200);
  EXPECT_EQ(first_code, 0) << first.output();
  EXPECT_TRUE(Has(first.output(), "you typed 'the first'")) << first.output();
}

// The servers of a --local run lead process groups of their own (a Ctrl+C reaches the front end alone,
// which stops them after it unregisters), so a front end killed outright could not stop them: they
// end with it all the same.
TEST_F(ZnrunTest, LocalServersEndWithARunKilledOutright) {
  testkit::Process run(testkit::BinPath("znrun"), {"--local", CopyExample("echo")});
  ASSERT_TRUE(run.WaitFor("echo: SCANF", 30000).has_value()) << run.output();
  std::vector<pid_t> servers;
  {
    std::ifstream children("/proc/" + std::to_string(run.pid()) + "/task/" + std::to_string(run.pid()) +
                           "/children");
    for (pid_t pid = 0; children >> pid;) servers.push_back(pid);
  }
  ASSERT_EQ(servers.size(), 2u) << "a queue server and a remote-execute server";
  // Gone, or a zombie nobody has reaped yet: either way no longer serving.
  auto gone = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const size_t close = line.rfind(')');
    return close == std::string::npos || line.compare(close + 2, 1, "Z") == 0;
  };
  run.Kill();
  bool all_gone = false;
  for (int i = 0; i < 200 && !all_gone; ++i) {
    all_gone = true;
    for (pid_t pid : servers) all_gone = all_gone && gone(pid);
    if (!all_gone) std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  for (pid_t pid : servers)
    if (!gone(pid)) kill(pid, SIGKILL);  // by id, so a failure leaves nothing behind
  EXPECT_TRUE(all_gone);
}

// A run left behind by --keep is ended from the command line: its unit told BYE, the project
// unregistered, so the next run of the file starts afresh.
TEST_F(ZnrunOwnServersTest, EndFinishesARunLeftBehind) {
  const std::string path = CopyExample("echo");
  const Result kept = Run({"--keep", "--timeout", "2", path}, "", false);
  ASSERT_EQ(kept.exit_code, 124) << kept.output;
  ASSERT_EQ(ProcessesWith({"zenthra-echo", " " + std::to_string(qs_port_) + " echo echo"}), 1);

  const Result ended = Run({"--end", path});
  EXPECT_EQ(ended.exit_code, 0) << ended.output;
  EXPECT_TRUE(Has(ended.output, "znrun: echo: ended after BYE")) << ended.output;
  EXPECT_TRUE(
      Has(ended.output, "znrun: project echo unregistered from localhost:" + std::to_string(qs_port_)))
      << ended.output;
  for (int i = 0;
       i < 50 && ProcessesWith({"zenthra-echo", " " + std::to_string(qs_port_) + " echo echo"}) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ProcessesWith({"zenthra-echo", " " + std::to_string(qs_port_) + " echo echo"}), 0);

  // Nothing is left to end, and nothing is left registered: a run is not refused nor taken afresh.
  const Result again = Run({"--end", path});
  EXPECT_EQ(again.exit_code, 0) << again.output;
  EXPECT_TRUE(Has(again.output, "project echo was not registered on localhost:" + std::to_string(qs_port_) +
                                    "; nothing to end"))
      << again.output;
  const Result run = Run({"--timeout", "60", path}, "after the end\n");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  EXPECT_FALSE(Has(run.output, "registered afresh")) << run.output;
}

// A unit that registered and then exits or crashes is named with its real end, not as a lost
// connection, every time; its end becomes the run's exit status.
TEST_F(ZnrunTest, AUnitsRealEndIsNamedAndIsTheExitStatus) {
  struct Case {
    std::string mode;
    int code;
    std::string end;
  };
  const std::vector<Case> cases = {{"exit:7", 7, "exit code 7"},
                                   {"segv", 128 + SIGSEGV, "signal 11 (SIGSEGV)"}};
  for (const Case& k : cases) {
    const std::string path = EndingProject("u1", k.mode);
    for (int round = 0; round < 20; ++round) {
      const Result r = Run({"--local", "--timeout", "60", path});
      ASSERT_EQ(r.exit_code, k.code) << k.mode << " round " << round << ":\n" << r.output;
      ASSERT_TRUE(Has(r.output, "znrun: u1 ended with " + k.end + " without completing")) << r.output;
      ASSERT_FALSE(Has(r.output, "lost its connection")) << r.output;
    }
  }
}

// A unit's exit 0 after it completed is no failure, and a unit the run itself killed is told as such.
TEST_F(ZnrunTest, CompletedUnitsAreNotReportedAndKilledOnesAreNamedSo) {
  const std::string path =
      WriteProject("two.txt", Ported("two 0 0 0 localhost 2001 guest 00 \"\"\r\n"
                                     "done 1 0 0 localhost 1999 guest 00 \"zenthra-test-ending complete\"\r\n"
                                     "waits 2 0 0 localhost 1999 guest 00 \"zenthra-echo\"\r\n"));
  testkit::Process p(testkit::BinPath("znrun"), {"--local", path});
  for (const char* line : {"waits: SCANF", "done: COMPLETED"})
    ASSERT_TRUE(Has(p.output(), line) || p.WaitFor(line, 30000).has_value()) << p.output();
  ASSERT_TRUE(p.Signal(SIGTERM));
  EXPECT_EQ(p.Wait(20000), 143);
  p.Drain(200);
  EXPECT_TRUE(Has(p.output(), "znrun:   waits: SCANF, ended by znrun")) << p.output();
  EXPECT_TRUE(Has(p.output(), "znrun:   done: COMPLETED\n")) << p.output();
  EXPECT_FALSE(Has(p.output(), "SIGKILL")) << p.output();
  EXPECT_FALSE(Has(p.output(), "connection to the queue server is lost")) << p.output();
}

// The line a unit has begun is its prompt: it shows before the unit gets its input.
TEST_F(ZnrunTest, APromptIsShownBeforeItsInput) {
  testkit::Process p(testkit::BinPath("znrun"), {"--local", "--timeout", "60", CopyExample("echo")});
  ASSERT_TRUE(p.WaitFor("echo> type a line and press Enter: ", 30000).has_value()) << p.output();
  p.Write("answered\n");
  p.CloseStdin();
  EXPECT_EQ(p.Wait(30000), 0);
  p.Drain(200);
  EXPECT_TRUE(Has(p.output(), "you typed 'answered'")) << p.output();
}

// Sets or clears the immutable flag, which even root can not open for writing past.
bool SetImmutable(const std::string& path, bool on) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
  ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  close(fd);
  return ok;
}

// znrun only reads the file: one nobody may write runs; each way a file can not be had is named.
TEST_F(ZnrunTest, AReadOnlyFileRunsAndEachCauseOfAFileRefusedIsNamed) {
  const std::string path = CopyExample("hello");
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const bool immutable = geteuid() == 0 && SetImmutable(path, true);
  const Result r = Run({"--local", "--timeout", "60", path});
  if (immutable) SetImmutable(path, false);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(Has(r.output, "hello> line 3 of 3")) << r.output;

  struct Case {
    std::string path;
    std::string says;
  };
  const std::string unreadable = WriteProject("unreadable.txt", "x");
  fs::permissions(unreadable, fs::perms::owner_write);
  std::vector<Case> cases = {{dir_ + "/missing.txt", "there is no such file"}, {dir_, "it is not a file"}};
  if (geteuid() != 0) cases.push_back({unreadable, "permission denied"});
  for (const Case& k : cases) {
    const Result refused = Run({"--local", k.path});
    EXPECT_EQ(refused.exit_code, 2) << refused.output;
    EXPECT_TRUE(Has(refused.output, "znrun: can not read " + k.path + ": " + k.says)) << refused.output;
  }
}

// A queue server that closes the connection before it answers is taken for one that does not allow
// this host, and its setting is named.
TEST_F(ZnrunTest, AHubThatClosesUnansweredIsNamedWithItsAllowList) {
  platform::ListenStep step = platform::ListenStep::kNone;
  int err = 0;
  int listener = platform::TcpListen(qs_port_, 8, &step, &err);
  ASSERT_GE(listener, 0);
  std::thread closer([listener] {
    for (int i = 0; i < 2; ++i) {  // the registration, then the look at why it failed
      const int fd = accept(listener, nullptr, nullptr);
      if (fd < 0) return;
      close(fd);
    }
  });
  const Result r = Run({"--timeout", "20", CopyExample("hello")});
  shutdown(listener, SHUT_RDWR);
  closer.join();
  platform::CloseSocket(listener);
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_TRUE(Has(r.output, "may not allow this host (see its ZENTHRA_QS_ALLOW)")) << r.output;
}

// Something on the hub's port that takes the connection and says nothing is named as not a queue
// server within one reply's bound, not after three.
TEST_F(ZnrunTest, ASilentListenerOnTheHubPortIsNamedWithinOneReplysBound) {
  platform::ListenStep step = platform::ListenStep::kNone;
  int err = 0;
  int listener = platform::TcpListen(qs_port_, 8, &step, &err);
  ASSERT_GE(listener, 0);
  const auto began = std::chrono::steady_clock::now();
  const Result r = Run({"--timeout", "20", CopyExample("hello")});
  const auto took = std::chrono::steady_clock::now() - began;
  platform::CloseSocket(listener);
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_TRUE(Has(r.output, "it does not answer as a queue server does")) << r.output;
  EXPECT_LT(took, std::chrono::milliseconds(2 * kPeerTimeoutMs)) << r.output;
}

// Names the hub holds come from any peer; what znrun prints of them can not drive the terminal.
TEST_F(ZnrunOwnServersTest, NamesFromTheHubArePrintedEscaped) {
  testkit::RawPeer peer(qs_port_);
  ASSERT_TRUE(PlantHello(peer, "x\x1b]0;owned\x07", "true"));

  const Result r = Run({"--attach", "--timeout", "20", CopyExample("hello")});
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_TRUE(Has(r.output, "unit 1, name: 'hello' in the file, 'x\\x1b]0;owned\\x07' registered")) << r.output;
  EXPECT_FALSE(Has(r.output, "\x1b")) << r.output;
}

// What each unit's program writes comes tagged with its unit; --no-tag leaves the lines bare.
TEST_F(ZnrunTest, EachUnitsOwnOutputIsTaggedWithItsName) {
  const std::string path = WriteProject(
      "tags.txt", Ported("tags 0 0 0 localhost 2001 guest 00 \"\"\r\n"
                         "a1 1 0 0 localhost 1999 guest 00 \"zenthra-test-ending complete\"\r\n"
                         "b2 2 0 0 localhost 1999 guest 00 \"zenthra-test-ending complete\"\r\n"));
  const Result tagged = Run({"--local", "--timeout", "60", path});
  EXPECT_EQ(tagged.exit_code, 0) << tagged.output;
  for (const std::string line :
       {"[a1] stdout of a1", "[a1] stderr of a1", "[b2] stdout of b2", "[b2] stderr of b2"})
    EXPECT_TRUE(Has(tagged.output, line + "\n")) << line << "\n" << tagged.output;
  const Result bare = Run({"--local", "--no-tag", "--timeout", "60", path});
  EXPECT_EQ(bare.exit_code, 0) << bare.output;
  EXPECT_TRUE(Has(bare.output, "\nstdout of a1\n")) << bare.output;
  EXPECT_FALSE(Has(bare.output, "[a1]")) << bare.output;
}

}  // namespace
