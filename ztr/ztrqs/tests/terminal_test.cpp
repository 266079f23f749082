// The server with a terminal on its standard input: single keys, the mode put back on every way
// out, and the final key press awaited.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "testkit/free_port.h"
#include "testkit/process.h"

namespace {

using Clock = std::chrono::steady_clock;

class OnTerminal : public ::testing::Test {
 protected:
  void SetUp() override {
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master_, 0);
    ASSERT_EQ(grantpt(master_), 0);
    ASSERT_EQ(unlockpt(master_), 0);
    slave_ = open(ptsname(master_), O_RDWR | O_NOCTTY);
    ASSERT_GE(slave_, 0);
    int out[2];
    ASSERT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, slave_, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    std::string bin = testkit::BinPath("ztrqs");
    std::string port = std::to_string(testkit::FreePort());
    char* argv[] = {bin.data(), const_cast<char*>("--port"), port.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    out_ = out[0];
  }
  void TearDown() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (int fd : {out_, slave_, master_})
      if (fd >= 0) close(fd);
  }
  bool Saw(const std::string& text, int timeout_ms = 5000) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output_.find(text, seen_) == std::string::npos) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      pollfd p{out_, POLLIN, 0};
      if (left <= 0 || poll(&p, 1, static_cast<int>(left)) != 1) return false;
      char buf[4096];
      ssize_t n = read(out_, buf, sizeof buf);
      if (n <= 0) return false;
      output_.append(buf, static_cast<size_t>(n));
    }
    seen_ = output_.find(text, seen_) + text.size();
    return true;
  }
  bool Canonical() const {
    termios t{};
    tcgetattr(slave_, &t);
    return (t.c_lflag & ICANON) != 0;
  }
  // The exit status once the process ended within the time, else -1.
  int Exited(int timeout_ms) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    while (Clock::now() < deadline) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      usleep(5000);
    }
    return -1;
  }

  int master_ = -1, slave_ = -1, out_ = -1;
  pid_t pid_ = -1;
  std::string output_;
  size_t seen_ = 0;
};

TEST_F(OnTerminal, KeysNeedNoEnterAndTheModeIsRestoredAfterTheLastKey) {
  ASSERT_TRUE(Saw("listen done.."));
  EXPECT_FALSE(Canonical());
  ASSERT_EQ(write(master_, "l", 1), 1);
  EXPECT_TRUE(Saw("0 bad or unknown packets."));
  ASSERT_EQ(write(master_, "\x1b", 1), 1);
  EXPECT_TRUE(Saw("ZUZI done!"));
  EXPECT_EQ(Exited(300), -1);  // waiting for one key press
  ASSERT_EQ(write(master_, "q", 1), 1);
  EXPECT_EQ(Exited(5000), 0);
  EXPECT_TRUE(Canonical());
}

TEST_F(OnTerminal, SignalsEndItAndTheModeIsRestored) {
  ASSERT_TRUE(Saw("listen done.."));
  ASSERT_FALSE(Canonical());
  kill(pid_, SIGTERM);
  EXPECT_TRUE(Saw("ZUZI done!"));
  kill(pid_, SIGINT);  // ends the wait for the key press as a key would
  EXPECT_EQ(Exited(5000), 0);
  EXPECT_TRUE(Canonical());
}

}  // namespace
