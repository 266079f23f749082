#include "platform/terminal_keys.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace {

// A pseudo-terminal pair: the test types on the master, the code under test reads the slave.
struct Pty {
  int master = -1;
  int slave = -1;
  Pty() {
    master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~Pty() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  tcflag_t lflag() const {
    termios t{};
    tcgetattr(slave, &t);
    return t.c_lflag;
  }
};

bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) == 1;
}

TEST(TerminalKeys, TerminalGoesNonCanonicalWithoutEchoAndBack) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  ASSERT_TRUE(pty.lflag() & ICANON);
  {
    platform::KeyInput keys(pty.slave);
    keys.Start();
    EXPECT_TRUE(keys.is_terminal());
    EXPECT_FALSE(pty.lflag() & ICANON);
    EXPECT_FALSE(pty.lflag() & ECHO);
    // Single keys arrive without a newline.
    ASSERT_EQ(write(pty.master, "lB", 2), 2);
    ASSERT_TRUE(Readable(keys.input_fd(), 2000));
    char buf[8];
    std::string got;
    while (got.size() < 2 && Readable(keys.input_fd(), 2000)) got.append(buf, keys.Read(buf, sizeof buf));
    EXPECT_EQ(got, "lB");
    keys.Restore();
    EXPECT_TRUE(pty.lflag() & ICANON);
    keys.Start();
    EXPECT_FALSE(pty.lflag() & ICANON);
  }  // and the destructor restores as well
  EXPECT_TRUE(pty.lflag() & ICANON);
  EXPECT_TRUE(pty.lflag() & ECHO);
}

TEST(TerminalKeys, PipeBytesAreKeysAndEndOfInputStopsTheWatch) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  platform::KeyInput keys(fds[0]);
  keys.Start();
  EXPECT_FALSE(keys.is_terminal());
  ASSERT_EQ(write(fds[1], "L+", 2), 2);
  close(fds[1]);
  char buf[8];
  ASSERT_TRUE(Readable(keys.input_fd(), 2000));
  EXPECT_EQ(keys.Read(buf, sizeof buf), 2);
  EXPECT_EQ(std::string(buf, 2), "L+");
  EXPECT_EQ(keys.Read(buf, sizeof buf), 0);
  EXPECT_EQ(keys.input_fd(), -1);
  keys.WaitKey();  // nothing to wait for once the input has ended
  close(fds[0]);
}

TEST(TerminalKeys, ClosedInputIsNotWatched) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  close(fds[1]);
  platform::KeyInput keys(fds[0]);
  keys.Start();
  EXPECT_EQ(keys.input_fd(), -1);
}

}  // namespace
