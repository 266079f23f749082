#include "platform/sd_notify.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "testkit/temp_dir.h"

namespace {

// A datagram socket bound to name (a path, or '@' + an abstract name); returns -1 on failure.
int Bind(const std::string& name) {
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, name.data(), name.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name.size());
  if (name[0] == '@') sa.sun_path[0] = '\0';
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), len) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

std::string Receive(int fd) {
  pollfd p{fd, POLLIN, 0};
  if (poll(&p, 1, 2000) != 1) return "<nothing>";
  char buf[256];
  ssize_t n = recv(fd, buf, sizeof buf, 0);
  return std::string(buf, n > 0 ? size_t(n) : 0);
}

TEST(NotifySocket, PathAndAbstractNamesCarryOneDatagram) {
  const testkit::TempDir dir("notify");
  const std::string path = dir.PathOf("sock");
  const std::string abstract = "@zenthra-notify-" + std::to_string(getpid());
  for (const std::string& name : {path, abstract}) {
    int fd = Bind(name);
    ASSERT_GE(fd, 0) << name;
    setenv("NOTIFY_SOCKET", name.c_str(), 1);
    auto notify = platform::NotifySocket::FromEnvironment(true);
    ASSERT_TRUE(notify) << name;
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr) << "taken out of the environment";
    EXPECT_TRUE(notify->Send("READY=1\nSTATUS=Running"));
    EXPECT_EQ(Receive(fd), "READY=1\nSTATUS=Running");
    close(fd);
  }
}

TEST(NotifySocket, UnusableNamesMeanNotStartedByTheManager) {
  for (const char* value : {"", "relative/name", "x"}) {
    setenv("NOTIFY_SOCKET", value, 1);
    EXPECT_FALSE(platform::NotifySocket::FromEnvironment(false)) << value;
  }
  unsetenv("NOTIFY_SOCKET");
  EXPECT_FALSE(platform::NotifySocket::FromEnvironment(false));
  int err = 0;
  EXPECT_FALSE(platform::NotifySocket("/nonexistent/notify").Send("READY=1", &err));
  EXPECT_EQ(err, ENOENT);
}

}  // namespace
