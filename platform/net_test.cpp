#include "platform/net.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>
#include <vector>

TEST(Net, ListenAcceptConnectOnLoopback) {
  net::ListenStep step;
  int err = 0;
  int lfd = net::TcpListen(0, 4, &step, &err);
  ASSERT_GE(lfd, 0) << err;
  uint16_t port = net::LocalPort(lfd);
  ASSERT_NE(port, 0);

  in_addr addr{};
  ASSERT_TRUE(net::ResolveHost("127.0.0.1", &addr, &err));
  int cfd = net::TcpConnect(addr, port, 2000, &err);
  ASSERT_GE(cfd, 0) << err;

  std::string ip;
  uint16_t peer_port = 0;
  int afd = net::TcpAccept(lfd, &ip, &peer_port, &err);
  ASSERT_GE(afd, 0);
  EXPECT_EQ(ip, "127.0.0.1");
  EXPECT_EQ(peer_port, net::LocalPort(cfd));

  // A second listener on the same port fails at bind, and says so.
  int lfd2 = net::TcpListen(port, 4, &step, &err);
  EXPECT_LT(lfd2, 0);
  EXPECT_EQ(step, net::ListenStep::kBind);
  EXPECT_EQ(err, EADDRINUSE);

  net::CloseSocket(afd);
  net::CloseSocket(cfd);
  net::CloseSocket(lfd);
  EXPECT_EQ(lfd, -1);
}

TEST(Net, ConnectToAClosedPortIsRefused) {
  net::ListenStep step;
  int err = 0;
  int lfd = net::TcpListen(0, 4, &step, &err);
  uint16_t port = net::LocalPort(lfd);
  close(lfd);
  in_addr addr{htonl(INADDR_LOOPBACK)};
  EXPECT_LT(net::TcpConnect(addr, port, 2000, &err), 0);
  EXPECT_EQ(err, ECONNREFUSED);
}

TEST(Net, ResolveHostByNameOrDottedAddress) {
  in_addr addr{};
  int err = 0;
  ASSERT_TRUE(net::ResolveHost("localhost", &addr, &err));
  EXPECT_EQ(net::DottedAddress(addr), "127.0.0.1");
  ASSERT_TRUE(net::ResolveHost("10.1.2.3", &addr, &err));
  EXPECT_EQ(net::DottedAddress(addr), "10.1.2.3");
  EXPECT_FALSE(net::ResolveHost("999.1.1.1", &addr, &err));
  EXPECT_FALSE(net::ResolveHost("", &addr, &err));
  EXPECT_FALSE(net::ResolveHost("no-such-host.invalid", &addr, &err));
}

TEST(Net, BlockingModeSwitches) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int err = 0;
  ASSERT_TRUE(net::SetBlocking(fds[0], false, &err));
  char c;
  EXPECT_EQ(read(fds[0], &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
  ASSERT_TRUE(net::SetBlocking(fds[0], true, &err));
  close(fds[0]);
  close(fds[1]);
}

TEST(Net, ListenReportsEachStepDoneAndAcceptCanBeNonBlocking) {
  std::vector<std::pair<net::ListenStep, int>> steps;
  net::ListenStep failed;
  int err = 0;
  int lfd = net::TcpListen(0, 4, &failed, &err, [&](net::ListenStep step, int fd) {
    steps.push_back({step, fd});
  });
  ASSERT_GE(lfd, 0) << err;
  const std::vector<std::pair<net::ListenStep, int>> all = {
      {net::ListenStep::kSocket, lfd}, {net::ListenStep::kBind, lfd}, {net::ListenStep::kListen, lfd}};
  EXPECT_EQ(steps, all);

  // A failed bind reports the socket step only, and no step after the one that failed.
  steps.clear();
  EXPECT_LT(net::TcpListen(net::LocalPort(lfd), 4, &failed, &err,
                           [&](net::ListenStep step, int fd) {
                             steps.push_back({step, fd});
                           }),
            0);
  EXPECT_EQ(failed, net::ListenStep::kBind);
  ASSERT_EQ(steps.size(), 1u);
  EXPECT_EQ(steps[0].first, net::ListenStep::kSocket);

  in_addr addr{htonl(INADDR_LOOPBACK)};
  int cfd = net::TcpConnect(addr, net::LocalPort(lfd), 2000, &err);
  ASSERT_GE(cfd, 0) << err;
  std::string ip;
  uint16_t port = 0;
  int afd = net::TcpAccept(lfd, &ip, &port, &err, true);
  ASSERT_GE(afd, 0) << err;
  char c;
  EXPECT_EQ(read(afd, &c, 1), -1);
  EXPECT_EQ(errno, EAGAIN) << "the accepted socket does not block";
  net::CloseSocket(afd);
  net::CloseSocket(cfd);
  net::CloseSocket(lfd);
}
