#include "rexec/process_table.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/pidfd.h"
#include "testkit/temp_dir.h"

namespace {

// A file in a fresh folder for a started shell to write to.
class LaunchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The programs these tests name by bare name are the system's own; an entry of the caller's
    // PATH that cannot be searched (EACCES) must not change what a start reports.
    const char* path = getenv("PATH");
    saved_path_ = path != nullptr ? std::optional<std::string>(path) : std::nullopt;
    setenv("PATH", "/usr/bin:/bin", 1);
  }
  void TearDown() override {
    // Through the pidfds taken at the start: a pid the table has reaped may name another process now.
    for (int pidfd : pidfds_) {
      platform::PidfdSignal(pidfd, SIGKILL);
      close(pidfd);
    }
    if (saved_path_)
      setenv("PATH", saved_path_->c_str(), 1);
    else
      unsetenv("PATH");
  }
  // Ends pid with the test, whoever reaps it meanwhile.
  void Track(pid_t pid) {
    const int pidfd = platform::PidfdOpen(pid);
    if (pidfd >= 0) pidfds_.push_back(pidfd);
  }
  std::string Read(const std::string& name, int timeout_ms = 5000) {
    const std::string path = dir_ + "/" + name;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (access(path.c_str(), F_OK) != 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // A shell script text that writes "$$ <session> <cwd>" to the named file, then waits.
  std::string Script(const std::string& name, bool wait = true) {
    return "sh -c \"echo $$ $(cut -d' ' -f6 /proc/$$/stat) $(pwd) $(readlink /proc/self/fd/0) > " + dir_ +
           "/" + name + ".tmp && mv " + dir_ + "/" + name + ".tmp " + dir_ + "/" + name +
           (wait ? " && exec sleep 60\"" : "\"");
  }
  testkit::TempDir temp_{"launch"};
  const std::string dir_ = temp_.path();
  std::vector<int> pidfds_;
  std::optional<std::string> saved_path_;
};

TEST_F(LaunchFixture, StartsWithOwnSessionAndNullStdin) {
  rexec::ProcessTable table;
  uint32_t token = table.Start(Script("a"));
  ASSERT_NE(token, 0u);
  pid_t pid = table.PidOf(token);
  Track(pid);
  std::string text = Read("a");
  std::istringstream in(text);
  pid_t shell = 0, sid = 0;
  std::string cwd, stdin_path;
  in >> shell >> sid >> cwd >> stdin_path;
  EXPECT_EQ(shell, pid);
  EXPECT_EQ(sid, pid);
  char here[4096];
  ASSERT_NE(getcwd(here, sizeof here), nullptr);
  EXPECT_EQ(cwd, here);
  EXPECT_EQ(stdin_path, "/dev/null");
  EXPECT_TRUE(table.Kill(token));
}

TEST_F(LaunchFixture, TokensAreNeverReusedAndKilledOnce) {
  rexec::ProcessTable table;
  std::set<uint32_t> seen;
  for (int i = 0; i < 5; ++i) {
    uint32_t token = table.Start("sleep 30");
    ASSERT_NE(token, 0u);
    Track(table.PidOf(token));
    EXPECT_TRUE(seen.insert(token).second);
    EXPECT_TRUE(table.Kill(token));
    EXPECT_FALSE(table.Kill(token));
  }
  EXPECT_FALSE(table.Kill(0));
  EXPECT_FALSE(table.Kill(0xdeadbeef));
  // Tokens are drawn at random, not counted: five small ones in a row would be a counter.
  EXPECT_FALSE(std::all_of(seen.begin(), seen.end(), [](uint32_t t) { return t <= 5; }));
  // The killed children are reaped once they are gone, and their tokens forgotten.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (table.size() > 0 && std::chrono::steady_clock::now() < deadline) {
    pollfd p{table.wait_fd(), POLLIN, 0};
    poll(&p, 1, 100);
    table.Reap();
  }
  EXPECT_EQ(table.size(), 0u);
  for (uint32_t token : seen) EXPECT_EQ(table.PidOf(token), -1);
}

TEST_F(LaunchFixture, ExitedChildSignalsWaitFdAndIsReaped) {
  rexec::ProcessTable table;
  uint32_t token = table.Start("true");
  ASSERT_NE(token, 0u);
  pid_t pid = table.PidOf(token);
  pollfd p{table.wait_fd(), POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 5000), 1);
  table.Reap();
  EXPECT_EQ(table.size(), 0u);
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), -1) << "already reaped";
  EXPECT_FALSE(table.Kill(token));
}

TEST_F(LaunchFixture, FailuresStartNothing) {
  rexec::ProcessTable table;
  int error = 0;
  EXPECT_EQ(table.Start("", &error), 0u);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(table.Start("no-such-program-zenthra", &error), 0u);
  EXPECT_EQ(error, ENOENT);
  EXPECT_EQ(table.Start("/nonexistent/dir/prog", &error), 0u);
  EXPECT_EQ(table.Start(dir_ + " arg", &error), 0u) << "a directory is not a program";
  EXPECT_EQ(table.size(), 0u);
}

TEST_F(LaunchFixture, ProgramWithDirectoryRunsInIt) {
  // A script in the temp folder, named by a relative path from the test's own directory.
  const std::string script = dir_ + "/where.sh";
  {
    std::ofstream out(script);
    out << "#!/bin/sh\npwd > " << dir_ << "/where.tmp && mv " << dir_ << "/where.tmp " << dir_ << "/where\n";
  }
  ASSERT_EQ(chmod(script.c_str(), 0755), 0);
  rexec::ProcessTable table;
  // The argument holds a path too: only the program word decides the directory.
  uint32_t token = table.Start(script + " /etc/passwd");
  ASSERT_NE(token, 0u);
  EXPECT_EQ(Read("where"), dir_ + "\n");
}

TEST_F(LaunchFixture, SignalsBlockedHereAreNotBlockedThere) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &block, &old);
  rexec::ProcessTable table;
  uint32_t token = table.Start("sleep 30");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ASSERT_NE(token, 0u);
  pid_t pid = table.PidOf(token);
  Track(pid);
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
}

}  // namespace
