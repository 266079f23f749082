// Who gets a slot of the table: allowed peers only, connections that speak, projects that leave a
// unit room to register, and every unit of a full table started at once.
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/framing.h"
#include "platform/net.h"
#include "testkit/free_port.h"
#include "testkit/host_address.h"
#include "testkit/two_hosts.h"
#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

namespace fs = std::filesystem;

// ---- a peer from another host: two network namespaces joined by a veth pair ----

// The code of the server's answer to a unit registration sent from the peer's namespace, or
// nothing when the connection was closed without one.
std::optional<uint16_t> RegisterFromPeer(const testkit::TwoHosts& hosts, uint16_t port) {
  std::optional<uint16_t> code;
  const bool joined = hosts.InPeer([&] {
    in_addr address{};
    int err = 0;
    ASSERT_TRUE(platform::ResolveHost(hosts.server_ip(), &address, &err));
    int fd = platform::TcpConnect(address, port, 3000, &err);
    ASSERT_GE(fd, 0) << "connect: " << err;
    const char project[] = "nosuch";
    MsgSend(fd, MSG_UNIT_REGISTER, 0, 0, QS_ADDRESS, project, sizeof project);
    Message m;
    if (MsgRecv(fd, m, 3000).status == RecvStatus::kOk) code = m.header.code;
    platform::CloseSocket(fd);
  });
  if (!joined) ADD_FAILURE() << "cannot join " << hosts.peer_ns();
  return code;
}

TEST(QsForeignPeer, RefusedUnlessAllowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces for a foreign peer";
  testkit::TwoHosts hosts("zq", "192.168.78");
  ASSERT_TRUE(hosts.ok()) << "ip netns / veth set-up failed";
  for (const std::string allow : {"", "192.168.78.0/30"}) {
    SCOPED_TRACE("ZENTHRA_QS_ALLOW=" + allow);
    const uint16_t port = testkit::FreePort();
    testkit::Process::Options options;
    options.env = {"ZENTHRA_QS_ALLOW=" + allow};
    testkit::Process qs(
        "ip", {"netns", "exec", hosts.server_ns(), testkit::BinPath("ztrqs"), "--port", std::to_string(port)},
        options);
    ASSERT_TRUE(qs.WaitFor("listen done..")) << qs.output();
    const auto code = RegisterFromPeer(hosts, port);
    if (allow.empty()) {
      EXPECT_FALSE(code) << "a refused peer is closed without an answer";
      ASSERT_TRUE(qs.WaitFor("Refused connection from " + hosts.peer_ip() + ":")) << qs.output();
      EXPECT_NE(qs.output().find("Allowed peers: 127.0.0.0/8\n"), std::string::npos) << qs.output();
      EXPECT_EQ(qs.output().find("unit has connected"), std::string::npos) << "nothing of it was read";
    } else {
      EXPECT_EQ(code, MSG_UNIT_REFUSED) << "an allowed peer is served";
      EXPECT_NE(qs.output().find("Allowed peers: 127.0.0.0/8, 192.168.78.0/30"), std::string::npos)
          << qs.output();
    }
    qs.Kill();
  }
}

using Access = QsTest;

// Connections that never speak are dropped after the peer bound, and the slots they held take
// units again.
TEST_F(Access, SilentConnectionsAreDroppedAndUnitsRegisterAfter) {
  Console c = Register("proj", 2);  // 3 slots
  std::vector<std::unique_ptr<testkit::RawPeer>> silent;
  for (int i = 0; i < 37; ++i) silent.push_back(Connect());  // 40: the table is full
  for (int i = 0; i < 37; ++i) ASSERT_TRUE(Saw("dropped: peer silent", 10000)) << "drop " << i;
  for (auto& peer : silent) EXPECT_TRUE(peer->WaitClosed());
  auto u1 = Join("proj", "u1", &c);
  EXPECT_TRUE(u1);
  auto u2 = Join("proj", "u2", &c);
  EXPECT_TRUE(u2);
}

// A connection that has spoken is no silent one: a console inside no exchange keeps its slot.
TEST_F(Access, ARegisteredConsoleIsNotDroppedForQuiet) {
  Console c = Register("proj", 1);
  auto late = Connect();
  ASSERT_TRUE(Saw("dropped: peer silent", 10000));
  EXPECT_TRUE(late->WaitClosed());
  EXPECT_TRUE(Join("proj", "u1", &c));
}

// A project is refused when its definitions, the connections in use and the one a unit arrives on
// cannot all fit, or when it announces more units than a project has.
TEST_F(Access, RegistrationLeavesRoomForAUnitAndTakesAtMostThirty) {
  struct Case {
    int units;
    uint16_t answer;
  };
  for (const Case& k :
       {Case{31, MSG_NO_CONNECTIONS}, Case{-1, MSG_NO_CONNECTIONS}, Case{30, MSG_PROJECT_ACCEPTED}}) {
    auto peer = Connect();
    auto def = ProjectDefinition(k.units, "p" + std::to_string(k.units + 1));
    peer->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
    auto m = peer->Recv();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.code, k.answer) << k.units << " units";
    if (k.answer != MSG_PROJECT_ACCEPTED) continue;
    const uint16_t proid = m->PayloadAs<uint16_t>();
    for (uint16_t i = 1; i <= 30; ++i) {
      peer->SendRecord(MSG_UNIT_DEFINITION, proid, QS_ADDRESS, Unit("u" + std::to_string(i), i));
      ASSERT_TRUE(peer->Recv());
    }
    // 31 slots used: 8 more units and their console would leave none for a unit program.
    auto more = Connect();
    def = ProjectDefinition(8, "more");
    more->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
    m = more->Recv();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.code, MSG_NO_CONNECTIONS);
    def = ProjectDefinition(7, "fits");
    more->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
    m = more->Recv();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.code, MSG_PROJECT_ACCEPTED);
  }
}

// Five projects whose consoles and units fill the table, and every unit program started at the
// same moment: each one registers (those turned away at first try again).
TEST_F(Access, UnitsOfFiveProjectsFillingTheTableStartedAtOnceAllRegister) {
  const int sizes[] = {7, 7, 7, 7, 6};  // 5 consoles + 34 units: one slot left to arrive on
  std::vector<Console> consoles;
  for (int p = 0; p < 5; ++p) consoles.push_back(Register("proj" + std::to_string(p), sizes[p]));
  // The consoles answer every notification, as a console does, until the test ends.
  std::atomic<bool> stop = false;
  std::vector<std::thread> answering;
  for (auto& c : consoles) {
    answering.emplace_back([&c, &stop] {
      for (int i = 0; i < 2000 && !stop; ++i) c.Notification(20);
    });
  }
  std::vector<std::unique_ptr<testkit::Process>> units;
  for (int p = 0; p < 5; ++p) {
    for (int u = 1; u <= sizes[p]; ++u) {
      units.push_back(std::make_unique<testkit::Process>(
          testkit::BinPath("zenthra-hello"),
          std::vector<std::string>{"0", "127.0.0.1", std::to_string(port_), "proj" + std::to_string(p),
                                   "u" + std::to_string(u)}));
    }
  }
  // Every unit entry has its program's connection once all have registered.
  int connected = 0;
  for (int tries = 0; tries < 100 && connected < 34; ++tries) {
    const std::string listing = KeysUntil("L", "bad or unknown packets.");
    connected = 0;
    for (size_t at = listing.find("(127.0.0.1:"); at != std::string::npos;
         at = listing.find("(127.0.0.1:", at + 1))
      ++connected;
    connected -= 5;  // the consoles
    if (connected < 34) usleep(100 * 1000);
  }
  EXPECT_EQ(connected, 34);
  for (auto& u : units) EXPECT_TRUE(u->Running()) << u->output();
  stop = true;
  for (auto& t : answering) t.join();
  for (auto& u : units) u->Kill();
}

// A peer on this host is served only for the server's own user and root, unless its user is named.
TEST(QsLocalPeer, AnotherUsersLoopbackPeerIsRefusedUnlessNamed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  for (const std::string users : {"", "nobody"}) {
    SCOPED_TRACE("ZENTHRA_QS_ALLOW_USERS=" + users);
    const uint16_t port = testkit::FreePort();
    testkit::Process::Options options;
    options.env = {"ZENTHRA_QS_ALLOW_USERS=" + users};
    testkit::Process qs(testkit::BinPath("ztrqs"), {"--port", std::to_string(port)}, options);
    ASSERT_TRUE(qs.WaitFor("listen done..")) << qs.output();
    // The peer, as nobody, connects and waits for the server to answer its request or close.
    const std::string peer_script =
        "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
        " || exit 9; printf '\\321\\000\\000\\000\\000\\000\\000\\000\\005\\000\\000\\000none\\000"
        "\\000\\000\\000\\000' >&3; timeout 3 head -c 16 <&3 2>/dev/null | wc -c";
    testkit::Process peer("/usr/bin/setpriv", {"--reuid", "nobody", "--regid", "nogroup", "--clear-groups",
                                               "bash", "-c", peer_script});
    ASSERT_TRUE(peer.Wait(6000));
    const auto answered = peer.ReadLine(1000);
    if (users.empty()) {
      ASSERT_TRUE(qs.WaitFor("Refused connection from 127.0.0.1:")) << qs.output();
      EXPECT_NE(qs.output().find("(local user 65534 not in ZENTHRA_QS_ALLOW_USERS)"), std::string::npos)
          << qs.output();
      EXPECT_EQ(answered.value_or("?"), "0") << "closed without an answer";
      EXPECT_NE(qs.output().find("Allowed local users: root (0)"), std::string::npos) << qs.output();
    } else {
      EXPECT_EQ(answered.value_or("?"), "16") << qs.output();
      EXPECT_NE(qs.output().find("Allowed local users: root (0), nobody (65534)"), std::string::npos)
          << qs.output();
    }
    qs.Kill();
  }
}

// A peer on one of this host's own network addresses is a local peer too, and stays one when the
// server has no descriptor left to read the host's addresses with: its owner is still asked for.
TEST(QsLocalPeer, AnotherUsersPeerOnAHostAddressIsCheckedWithNoDescriptorLeft) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
  const std::optional<in_addr> own = testkit::NonLoopbackAddress();
  if (!own) GTEST_SKIP() << "this host has no address but loopback";
  const std::string address = platform::DottedAddress(*own);
  const uint16_t port = testkit::FreePort();
  testkit::Process::Options options;
  options.env = {"ZENTHRA_QS_ALLOW=" + address};  // the address itself lets a foreign peer in
  testkit::Process qs(testkit::BinPath("ztrqs"), {"--port", std::to_string(port)}, options);
  ASSERT_TRUE(qs.WaitFor("listen done..")) << qs.output();
  // Room for the accepted connection and nothing more: the descriptor limit just above the server's
  // low descriptors, and the holes below it but one taken by connections of the test's own.
  const std::string fds = "/proc/" + std::to_string(qs.pid()) + "/fd";
  auto low_fds = [&fds] {
    std::set<int> used;
    for (const auto& entry : fs::directory_iterator(fds))
      if (const int fd = std::stoi(entry.path().filename().string()); fd < 64) used.insert(fd);
    return used;
  };
  const std::set<int> used = low_fds();
  ASSERT_FALSE(used.empty());
  const int limit = *used.rbegin() + 2;  // at least the one free number above the highest
  rlimit low{};
  ASSERT_EQ(prlimit(qs.pid(), RLIMIT_NOFILE, nullptr, &low), 0);
  low.rlim_cur = static_cast<rlim_t>(limit);
  ASSERT_EQ(prlimit(qs.pid(), RLIMIT_NOFILE, &low, nullptr), 0);
  std::vector<int> fillers;
  in_addr loopback{};
  platform::ResolveHost("127.0.0.1", &loopback, nullptr);
  for (int free = limit - static_cast<int>(used.size()); free > 1; --free) {
    fillers.push_back(platform::TcpConnect(loopback, port, 2000, nullptr));
    ASSERT_GE(fillers.back(), 0);
    // Accepted, and its owner looked up, once the server says so.
    const std::string accepted =
        "Accepted connection from 127.0.0.1: " + std::to_string(platform::LocalPort(fillers.back()));
    ASSERT_TRUE(qs.WaitFor(accepted)) << qs.output();
  }

  const std::string peer_script =
      "exec 3<>/dev/tcp/" + address + "/" + std::to_string(port) +
      " || exit 9; printf '\\321\\000\\000\\000\\000\\000\\000\\000\\005\\000\\000\\000none\\000"
      "\\000\\000\\000\\000' >&3; timeout 3 head -c 16 <&3 2>/dev/null | wc -c";
  testkit::Process peer("/usr/bin/setpriv", {"--reuid", "nobody", "--regid", "nogroup", "--clear-groups",
                                             "bash", "-c", peer_script});
  ASSERT_TRUE(peer.Wait(6000));
  EXPECT_EQ(peer.ReadLine(1000).value_or("?"), "0") << "answered: " << qs.output();
  EXPECT_TRUE(qs.WaitFor("Refused connection from " + address + ":")) << qs.output();
  for (int& fd : fillers) platform::CloseSocket(fd);
  qs.Kill();
}

// Connections that talk but register nothing hold their slots only for the registration bound.
class RegistrationBound : public QsTest {
 protected:
  void SetUp() override {
    extra_args_ = {"--register-within", "1500"};
    QsTest::SetUp();
  }
};

TEST_F(RegistrationBound, ChattyUnregisteredConnectionsAreDroppedAndConsolesAndUnitsGetIn) {
  std::vector<std::unique_ptr<testkit::RawPeer>> chatty;
  for (int i = 0; i < 39; ++i) chatty.push_back(Connect());
  std::vector<bool> closed(chatty.size(), false);
  size_t open = chatty.size();
  for (int round = 0; round < 40 && open > 0; ++round) {  // a request from each every 200 ms
    for (size_t i = 0; i < chatty.size(); ++i) {
      if (closed[i]) continue;
      chatty[i]->SendText(MSG_UPDATE_REQUEST, 0, 0, "none");
      Message m;
      const auto r = chatty[i]->RecvWithStatus(m, 3000);
      if (r.status == RecvStatus::kOk) {
        EXPECT_EQ(m.header.code, MSG_NO_SUCH_PROJECT);
      } else {
        closed[i] = true;
        --open;
      }
    }
    if (round == 0) {
      // A project of two units has no room while they are there.
      auto early = Connect();
      auto def = ProjectDefinition(2, "early");
      early->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
      auto m = early->Recv();
      ASSERT_TRUE(m);
      EXPECT_EQ(m->header.code, MSG_NO_CONNECTIONS);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_EQ(open, 0u) << "every talking connection was dropped";
  EXPECT_TRUE(Saw("(CONID 0000) dropped: not registered in time"));
  Console c = Register("proj", 2);
  auto u1 = Join("proj", "u1", &c);
  auto u2 = Join("proj", "u2", &c);
  EXPECT_TRUE(u1 && u2);
  // A registered console talks on past the bound.
  std::this_thread::sleep_for(std::chrono::milliseconds(1700));
  c.peer->SendText(MSG_UPDATE_REQUEST, 0, 0, "none");
  auto m = c.peer->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_NO_SUCH_PROJECT);
}

// From an address other than this host's, at most eight connections that have registered nothing.
TEST(QsForeignPeer, AtMostEightUnregisteredConnectionsPerAddress) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make network namespaces for a foreign peer";
  testkit::TwoHosts hosts("zc", "192.168.79");
  ASSERT_TRUE(hosts.ok()) << "ip netns / veth set-up failed";
  const uint16_t port = testkit::FreePort();
  testkit::Process::Options options;
  options.env = {"ZENTHRA_QS_ALLOW=192.168.79.0/30"};
  testkit::Process qs(
      "ip", {"netns", "exec", hosts.server_ns(), testkit::BinPath("ztrqs"), "--port", std::to_string(port)},
      options);
  ASSERT_TRUE(qs.WaitFor("listen done..")) << qs.output();
  const bool joined = hosts.InPeer([&] {
    in_addr address{};
    int err = 0;
    ASSERT_TRUE(platform::ResolveHost(hosts.server_ip(), &address, &err));
    std::vector<int> fds;
    // Each one is answered before the next is made, so the server has counted it.
    auto served = [&](int fd) {
      const char project[] = "none";
      MsgSend(fd, MSG_UPDATE_REQUEST, 0, 0, QS_ADDRESS, project, sizeof project);
      Message m;
      return MsgRecv(fd, m, 3000).status == RecvStatus::kOk && m.header.code == MSG_NO_SUCH_PROJECT;
    };
    for (int i = 0; i < 9; ++i) {
      fds.push_back(platform::TcpConnect(address, port, 3000, &err));
      ASSERT_GE(fds.back(), 0) << "connect: " << err;
      EXPECT_EQ(served(fds.back()), i < 8) << "connection " << i + 1;
    }
    // A registered console leaves room for one more.
    const auto def = qstest::ProjectDefinition(0, "proj");
    MsgSend(fds[0], MSG_PROJECT_DEFINITION, 0, 0, QS_ADDRESS, def.data(), 16);
    Message m;
    EXPECT_EQ(MsgRecv(fds[0], m, 3000).status, RecvStatus::kOk);
    EXPECT_EQ(m.header.code, MSG_PROJECT_ACCEPTED);
    fds.push_back(platform::TcpConnect(address, port, 3000, &err));
    EXPECT_TRUE(served(fds.back()));
    for (int fd : fds) platform::CloseSocket(fd);
  });
  ASSERT_TRUE(joined);
  EXPECT_TRUE(qs.WaitFor("Refused connection from " + hosts.peer_ip() + ":")) << qs.output();
  EXPECT_NE(qs.output().find("(8 unregistered from there)"), std::string::npos) << qs.output();
  qs.Kill();
}

}  // namespace
}  // namespace qstest
