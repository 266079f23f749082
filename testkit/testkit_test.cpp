#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "platform/net.h"
#include "testkit/free_port.h"
#include "testkit/port_below_ephemeral.h"
#include "testkit/process.h"
#include "testkit/raw_console.h"
#include "testkit/raw_peer.h"
#include "testkit/server_process.h"
#include "testkit/temp_dir.h"

using namespace common;

using testkit::Process;

namespace {

// TMPDIR set for one test and put back as it was.
class TmpdirSetting {
 public:
  explicit TmpdirSetting(const char* value) {
    if (const char* old = std::getenv("TMPDIR")) old_ = old;
    if (value != nullptr)
      setenv("TMPDIR", value, 1);
    else
      unsetenv("TMPDIR");
  }
  ~TmpdirSetting() {
    if (old_)
      setenv("TMPDIR", old_->c_str(), 1);
    else
      unsetenv("TMPDIR");
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace

TEST(TempDir, FreshUnderTmpdirAndRemovedWithEverythingInIt) {
  namespace fs = std::filesystem;
  testkit::TempDir outer("outer");
  std::string inner_path;
  {
    TmpdirSetting tmpdir((outer.path() + "/").c_str());
    testkit::TempDir one("kit");
    testkit::TempDir two("kit");
    inner_path = one.path();
    EXPECT_NE(one.path(), two.path());
    EXPECT_EQ(fs::path(one.path()).parent_path(), outer.path());
    EXPECT_EQ(fs::path(one.path()).filename().string().rfind("zenthra-kit-", 0), 0u) << one.path();
    EXPECT_EQ(fs::status(one.path()).permissions(), fs::perms::owner_all);
    // What a test may leave behind: a subfolder it took every right from, with a file inside.
    ASSERT_TRUE(fs::create_directory(one.PathOf("locked")));
    one.Write("locked/file", "x");
    fs::permissions(one.PathOf("locked"), fs::perms::none);
  }
  EXPECT_FALSE(fs::exists(inner_path));
  EXPECT_TRUE(fs::is_empty(outer.path()));
}

TEST(TempDir, UnusableTmpdir) {
  {
    TmpdirSetting relative("relative/dir");  // not a place of its own: the system's folder
    testkit::TempDir dir;
    EXPECT_EQ(dir.path().rfind("/tmp/zenthra-test-", 0), 0u) << dir.path();
  }
  testkit::TempDir outer;
  TmpdirSetting missing((outer.path() + "/missing").c_str());
  EXPECT_THROW(testkit::TempDir(), std::system_error);
}

TEST(TempDir, WriteAndReadKeepEveryByte) {
  testkit::TempDir dir;
  const std::string bytes("a\0b\r\n\xff", 6);
  const std::string path = dir.Write("f.txt", "a much longer first content");
  EXPECT_EQ(path, dir.path() + "/f.txt");
  EXPECT_EQ(dir.Write("f.txt", bytes), path);
  EXPECT_EQ(dir.Read("f.txt"), bytes) << "replaced whole";
  EXPECT_EQ(testkit::ReadFile(path), bytes);
  EXPECT_EQ(dir.Read("none"), "");
  EXPECT_THROW(dir.Write("no/such/folder", "x"), std::runtime_error);
}

TEST(Process, StdinToStdoutLineByLine) {
  Process cat("cat", {});
  ASSERT_TRUE(cat.Write("one\ntwo\n"));
  EXPECT_EQ(cat.ReadLine(), "one");
  EXPECT_EQ(cat.ReadLine(), "two");
  EXPECT_FALSE(cat.ReadLine(100).has_value());
  cat.CloseStdin();
  EXPECT_EQ(cat.Wait(), 0);
}

TEST(Process, EndedByItsIdAndExitStatusReported) {
  Process sleeper("sleep", {"30"});
  EXPECT_TRUE(sleeper.Running());
  sleeper.Signal(SIGTERM);
  EXPECT_EQ(sleeper.Wait(), 128 + SIGTERM);
  Process sh("sh", {"-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(sh.WaitFor("err").has_value());
  EXPECT_EQ(sh.Wait(), 3);
}

TEST(Process, ExtraEnvironmentReplacesInherited) {
  setenv("ZENTHRA_TESTKIT_VAR", "inherited", 1);
  Process::Options options;
  options.env = {"ZENTHRA_TESTKIT_VAR=given"};
  Process sh("sh", {"-c", "echo \"$ZENTHRA_TESTKIT_VAR\""}, options);
  EXPECT_EQ(sh.ReadLine(), "given");
  EXPECT_EQ(sh.Wait(), 0);
  unsetenv("ZENTHRA_TESTKIT_VAR");
}

namespace {

bool GoneWithin(pid_t pid, int timeout_ms) {
  const std::string proc = "/proc/" + std::to_string(pid);
  for (int waited = 0; waited < timeout_ms; waited += 5) {
    // A zombie still has its folder; its state letter says it is gone.
    std::ifstream stat(proc + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const auto paren = text.rfind(')');
    if (paren != std::string::npos && paren + 2 < text.size() && text[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

}  // namespace

// What a test started goes with it: with the test process when that dies without running a single
// destructor, and with Kill() together with what it started in its group.
TEST(Process, DiesWithTheTestAndTakesItsGroupAlong) {
  int report[2];
  ASSERT_EQ(pipe(report), 0);
  const pid_t test = fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    close(report[0]);
    auto* sleeper = new Process("sleep", {"60"});  // never deleted: the end below skips destructors
    const pid_t pid = sleeper->pid();
    (void)!write(report[1], &pid, sizeof pid);
    _exit(0);
  }
  close(report[1]);
  pid_t orphan = -1;
  EXPECT_EQ(read(report[0], &orphan, sizeof orphan), static_cast<ssize_t>(sizeof orphan));
  close(report[0]);
  EXPECT_EQ(waitpid(test, nullptr, 0), test);
  ASSERT_GT(orphan, 0);
  const bool gone = GoneWithin(orphan, 5000);
  if (!gone) kill(orphan, SIGKILL);
  EXPECT_TRUE(gone) << "a program outlived the test that started it";

  Process sh("sh", {"-c", "sleep 60 & echo $!; wait"});
  const std::optional<std::string> line = sh.ReadLine();
  ASSERT_TRUE(line);
  const pid_t background = std::stoi(*line);
  sh.Kill();
  EXPECT_TRUE(GoneWithin(background, 5000)) << "what the program started outlived it";
}

TEST(RawPeer, FramedMessagesBothWays) {
  uint16_t port = testkit::FreePort();
  platform::ListenStep step;
  int err = 0;
  int lfd = platform::TcpListen(port, 4, &step, &err);
  ASSERT_GE(lfd, 0);
  testkit::RawPeer peer(port);
  int afd = platform::TcpAccept(lfd, nullptr, nullptr, &err);
  ASSERT_GE(afd, 0);

  ASSERT_TRUE(peer.SendText(MSG_UNIT_REGISTER, 0, QS_ADDRESS, "P1"));
  Message msg;
  ASSERT_TRUE(MsgRecv(afd, msg).ok());
  EXPECT_EQ(msg.header.code, MSG_UNIT_REGISTER);
  EXPECT_EQ(testkit::PayloadText(msg), "P1");

  MsgSend(afd, MSG_UNIT_PROID, 0, QS_ADDRESS, 0x0100, nullptr, 0);
  auto reply = peer.Recv();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->header.dst, 0x0100);
  platform::CloseSocket(afd);
  EXPECT_TRUE(peer.WaitClosed());
  platform::CloseSocket(lfd);
}

TEST(ServerProcess, OneThatEndsBeforeServingIsNotReadyAndKeepsItsOutput) {
  const uint16_t port = testkit::FreePort();
  testkit::ServerProcess server("/bin/sh", {"-c", "echo starting; echo broken >&2; exit 4"}, port);
  EXPECT_FALSE(server.ready());
  EXPECT_EQ(server.process().Wait(), 4);
  EXPECT_EQ(server.Output(), "starting\nbroken\n");
  EXPECT_NE(server.Tail().find("---- sh output ----\nstarting\n"), std::string::npos) << server.Tail();
  EXPECT_EQ(server.Tail(7), "---- sh output ----\n...\nbroken\n");
}

TEST(ServerProcess, QueueServerTakesARawConsoleAndIsEndedByItsId) {
  auto qs = testkit::StartQueueServer();
  ASSERT_TRUE(qs->ready()) << qs->Tail();
  {
    testkit::RawConsole console(qs->port(), "kit", {{"one", 1}, {"two", 2}});
    ASSERT_TRUE(console.registered()) << qs->Tail();
    EXPECT_EQ(console.proid(), 0x0100);
    EXPECT_EQ(console.Command(MSG_REXEC_TRY, 2), std::optional<uint16_t>(MSG_ACK));
    EXPECT_TRUE(console.WaitState(2, UNIT_START_PENDING)) << console.States(2);
  }
  EXPECT_NE(qs->Output().find("listen done.."), std::string::npos);
  qs->Kill();
  EXPECT_FALSE(qs->process().Running());
  EXPECT_FALSE(testkit::Accepts(qs->port()));
}

// Two private clusters side by side each bind a block of ports, one port at a time, seconds after the
// choice: a block handed out again while it is held, or one a chosen single port may fall into, is a
// daemon that cannot bind.
TEST(PortBlock, AHeldBlockIsNeverHandedOutAgainNorMetByAChosenPort) {
  constexpr int kSize = testkit::PortBlock::kPortBlockSize;
  const testkit::PortBlock held(kSize);
  ASSERT_NE(held.first(), 0);
  const auto overlaps = [&](int first, int count) {
    return first < held.first() + kSize && held.first() < first + count;
  };
  // A lock taken in another process holds it just the same.
  const pid_t child = fork();
  if (child == 0) {
    const testkit::PortBlock other(kSize);
    _exit(other.first() == 0 || overlaps(other.first(), kSize) ? 1 : 0);
  }
  int status = -1;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  for (int i = 0; i < 300; ++i) {
    const testkit::PortBlock next(kSize);
    ASSERT_NE(next.first(), 0);
    EXPECT_FALSE(overlaps(next.first(), kSize)) << next.first() << " inside " << held.first();
    const uint16_t single = testkit::FreePort();
    EXPECT_FALSE(overlaps(single, 1)) << single << " inside " << held.first();
  }
}
