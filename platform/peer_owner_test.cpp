#include "platform/peer_owner.h"

#include <arpa/inet.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/net.h"
#include "testkit/host_address.h"

namespace {

constexpr uid_t kNobody = 65534;

in_addr Address(const char* dotted) {
  in_addr a{};
  inet_pton(AF_INET, dotted, &a);
  return a;
}

struct Listener {
  int fd = -1;
  uint16_t port = 0;
  Listener() {
    platform::ListenStep step;
    int err = 0;
    fd = platform::TcpListen(0, 4, &step, &err);
    port = platform::LocalPort(fd);
  }
  ~Listener() { platform::CloseSocket(fd); }
  int Accept() {
    std::string ip;
    uint16_t peer_port = 0;
    int err = 0;
    return platform::TcpAccept(fd, &ip, &peer_port, &err);
  }
};

}  // namespace

TEST(PeerOwner, OwnSocketThroughLoopbackAndLanAddress) {
  Listener listener;
  ASSERT_GE(listener.fd, 0);
  std::vector<in_addr> targets{Address("127.0.0.1")};
  if (auto lan = testkit::NonLoopbackAddress()) targets.push_back(*lan);
  for (const in_addr& target : targets) {
    int err = 0;
    int client = platform::TcpConnect(target, listener.port, 2000, &err);
    ASSERT_GE(client, 0) << platform::DottedAddress(target) << " " << err;
    int served = listener.Accept();
    ASSERT_GE(served, 0);
    EXPECT_EQ(platform::LocalPeerUid(served), geteuid()) << platform::DottedAddress(target);
    // Our own end of the connection is not a peer of anything we accepted.
    EXPECT_TRUE(platform::IsHostAddress(target));
    platform::CloseSocket(served);
    platform::CloseSocket(client);
  }
  EXPECT_FALSE(platform::IsHostAddress(Address("203.0.113.9")));
}

// A client whose socket is an IPv6 one reaches an IPv4 server through the address 127.0.0.1 mapped
// into IPv6; its socket is the same user's and is found as such.
TEST(PeerOwner, OwnDualStackSocket) {
  Listener listener;
  ASSERT_GE(listener.fd, 0);
  const int client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (client < 0) GTEST_SKIP() << "no IPv6 sockets here";
  sockaddr_in6 to{};
  to.sin6_family = AF_INET6;
  to.sin6_port = htons(listener.port);
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &to.sin6_addr), 1);
  ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << errno;
  int served = listener.Accept();
  ASSERT_GE(served, 0);
  EXPECT_EQ(platform::LocalPeerUid(served), geteuid());
  platform::CloseSocket(served);
  close(client);
}

// Another user's socket is told as that user's while it is open, and as unknown (never as root,
// which the kernel reports for sockets nobody holds) once that user has closed it.
TEST(PeerOwner, OtherUsersSocketAndItsClosedRemains) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as user nobody";
  Listener listener;
  ASSERT_GE(listener.fd, 0);
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    close(go[1]);
    if (setgroups(0, nullptr) != 0 || setresgid(kNobody, kNobody, kNobody) != 0 ||
        setresuid(kNobody, kNobody, kNobody) != 0)
      _exit(3);
    int err = 0;
    int fd = platform::TcpConnect(Address("127.0.0.1"), listener.port, 2000, &err);
    if (fd < 0) _exit(4);
    char byte = 0;
    if (read(go[0], &byte, 1) != 1) _exit(5);
    close(fd);
    _exit(0);
  }
  close(go[0]);
  int served = listener.Accept();
  EXPECT_GE(served, 0);
  EXPECT_EQ(platform::LocalPeerUid(served), std::optional<uid_t>(kNobody));

  EXPECT_EQ(write(go[1], "x", 1), 1);
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  close(go[1]);
  EXPECT_EQ(platform::LocalPeerUid(served), std::nullopt);
  platform::CloseSocket(served);
}

TEST(PeerOwner, ProcNetTcpLines) {
  // 127.0.0.1:40000 -> 127.0.0.1:1999 as printed on a little-endian host, then the reverse
  // direction's entry, a timewait remnant and an orphan for other ports.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:07CF 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 23 1 0\n"
      "   1: 0100007F:9C40 0100007F:07CF 01 00000000:00000000 00:00000000 00000000  1000        0 4242 1 0\n"
      "   2: 0100007F:07CF 0100007F:9C40 01 00000000:00000000 00:00000000 00000000     0        0 4243 1 0\n"
      "   3: 0100007F:9C41 0100007F:07CF 06 00000000:00000000 03:0000163B 00000000     0        0 0 3 0\n"
      "   4: 0100007F:9C42 0100007F:07CF 05 00000000:00000000 00:00000000 00000000     0        0 0 3 0\n";
  if (htonl(1) == 1) GTEST_SKIP() << "table written for a little-endian host";
  const in_addr lo = Address("127.0.0.1");
  struct Case {
    uint16_t peer_port;
    uint16_t our_port;
    std::optional<uid_t> want;
  } cases[] = {
      {40000, 1999, 1000},          // the peer's end
      {1999, 40000, 0},             // looked up the other way round: our own end
      {40001, 1999, std::nullopt},  // timewait: no owner, reported as 0 by the kernel
      {40002, 1999, std::nullopt},  // closed by its process (inode 0)
      {40003, 1999, std::nullopt},  // absent
      {1999, 0, std::nullopt},      // the listener
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::FindInProcNetTcp(table, lo, c.peer_port, lo, c.our_port), c.want)
        << c.peer_port << " -> " << c.our_port;
  }
}

TEST(PeerOwner, LocalUserListNamesAndNumbers) {
  std::vector<std::string> rejected;
  auto list = platform::LocalUserList::FromText(" nobody , 1234,no-such-user-here,,4294967295 ", &rejected);
  EXPECT_EQ(rejected, (std::vector<std::string>{"no-such-user-here", "4294967295"}));
  EXPECT_TRUE(list.Allows(geteuid()));
  EXPECT_TRUE(list.Allows(0));
  EXPECT_TRUE(list.Allows(kNobody));
  EXPECT_TRUE(list.Allows(1234));
  EXPECT_FALSE(list.Allows(4321));
  EXPECT_NE(list.Describe().find("nobody (65534)"), std::string::npos) << list.Describe();

  platform::LocalUserList plain;
  EXPECT_TRUE(plain.Allows(geteuid()));
  EXPECT_TRUE(plain.Allows(0));
  EXPECT_FALSE(plain.Allows(kNobody == geteuid() ? 1234 : kNobody));

  setenv("ZENTHRA_PEER_OWNER_TEST_USERS", "1234", 1);
  EXPECT_TRUE(
      platform::LocalUserList::FromEnvironment("ZENTHRA_PEER_OWNER_TEST_USERS", nullptr).Allows(1234));
  unsetenv("ZENTHRA_PEER_OWNER_TEST_USERS");
}
