#include "platform/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

TEST(Net, ListenAcceptConnectOnLoopback) {
  platform::ListenStep step;
  int err = 0;
  int lfd = platform::TcpListen(0, 4, &step, &err);
  ASSERT_GE(lfd, 0) << err;
  uint16_t port = platform::LocalPort(lfd);
  ASSERT_NE(port, 0);

  in_addr addr{};
  ASSERT_TRUE(platform::ResolveHost("127.0.0.1", &addr, &err));
  int cfd = platform::TcpConnect(addr, port, 2000, &err);
  ASSERT_GE(cfd, 0) << err;

  std::string ip;
  uint16_t peer_port = 0;
  int afd = platform::TcpAccept(lfd, &ip, &peer_port, &err);
  ASSERT_GE(afd, 0);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(peer_port, platform::LocalPort(cfd));

  // A second listener on the same port fails at bind, and says so.
  int lfd2 = platform::TcpListen(port, 4, &step, &err);
  EXPECT_LT(lfd2, 0);
  EXPECT_EQ(step, platform::ListenStep::kBind);
  EXPECT_EQ(err, EADDRINUSE);

  platform::CloseSocket(afd);
  platform::CloseSocket(cfd);
  platform::CloseSocket(lfd);
  EXPECT_EQ(lfd, -1);
}

TEST(Net, ConnectToAClosedPortIsRefused) {
  platform::ListenStep step;
  int err = 0;
  int lfd = platform::TcpListen(0, 4, &step, &err);
  uint16_t port = platform::LocalPort(lfd);
  close(lfd);
  in_addr addr{htonl(INADDR_LOOPBACK)};
  EXPECT_LT(platform::TcpConnect(addr, port, 2000, &err), 0);
  EXPECT_EQ(err, ECONNREFUSED);
}

TEST(Net, ResolveHostByNameOrDottedAddress) {
  in_addr addr{};
  int err = 0;
  ASSERT_TRUE(platform::ResolveHost("localhost", &addr, &err));
  EXPECT_EQ(platform::DottedAddress(addr), "127.0.0.1");
  ASSERT_TRUE(platform::ResolveHost("10.1.2.3", &addr, &err));
  EXPECT_EQ(platform::DottedAddress(addr), "10.1.2.3");
  EXPECT_FALSE(platform::ResolveHost("999.1.1.1", &addr, &err));
  EXPECT_FALSE(platform::ResolveHost("", &addr, &err));
  EXPECT_FALSE(platform::ResolveHost("no-such-host.invalid", &addr, &err));
}

TEST(Net, BlockingModeSwitches) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int err = 0;
  ASSERT_TRUE(platform::SetBlocking(fds[0], false, &err));
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_TRUE(platform::SetBlocking(fds[0], true, &err));
  close(fds[0]);
  close(fds[1]);
}

TEST(Net, ListenReportsEachStepDoneAndAcceptCanBeNonBlocking) {
  std::vector<std::pair<platform::ListenStep, int>> steps;
  platform::ListenStep failed;
  int err = 0;
  int lfd = platform::TcpListen(0, 4, &failed, &err, [&](platform::ListenStep step, int fd) {
    steps.push_back({step, fd});
  });
  ASSERT_GE(lfd, 0) << err;
  const std::vector<std::pair<platform::ListenStep, int>> all = {{platform::ListenStep::kSocket, lfd},
                                                                 {platform::ListenStep::kBind, lfd},
                                                                 {platform::ListenStep::kListen, lfd}};
  EXPECT_EQ(steps, all);

  // A failed bind reports the socket step only, and no step after the one that failed.
  steps.clear();
  EXPECT_LT(platform::TcpListen(platform::LocalPort(lfd), 4, &failed, &err,
                                [&](platform::ListenStep step, int fd) {
                                  steps.push_back({step, fd});
                                }),
            0);
  EXPECT_EQ(failed, platform::ListenStep::kBind);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].first, platform::ListenStep::kSocket);

  in_addr addr{htonl(INADDR_LOOPBACK)};
  int cfd = platform::TcpConnect(addr, platform::LocalPort(lfd), 2000, &err);
  ASSERT_GE(cfd, 0) << err;
  std::string ip;
  uint16_t port = 0;
  int afd = platform::TcpAccept(lfd, &ip, &port, &err, true);
  ASSERT_GE(afd, 0) << err;
  char c;
  EXPECT_EQ(read(afd, &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN) << "the accepted socket does not block";
  platform::CloseSocket(afd);
  platform::CloseSocket(cfd);
  platform::CloseSocket(lfd);
}
