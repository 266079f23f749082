// The local servers against the real ztrqs and RUNHOSTSV, which lie beside the test program.
#include "zn/local/local_servers.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <set>
#include <string>

#include "common/fixed_text.h"
#include "platform/net.h"
#include "platform/own_program.h"
#include "testkit/free_port.h"
#include "testkit/server_process.h"

using namespace common;
using namespace zn::core;
using namespace zn::local;

namespace {

bool Gone(pid_t pid) {
  return kill(pid, 0) != 0 && errno == ESRCH;
}

// A project whose queue server and only unit host are this host, on ports of their own.
Project LocalProject(uint16_t queue_port, uint16_t rexec_port) {
  Project p;
  CopyField(p.server_host, "127.0.0.1");
  p.server_port = queue_port;
  p.count = 1;
  p.units[0] = UnitDefaults();
  CopyField(p.units[0].host, "localhost");
  p.units[0].port = rexec_port;
  return p;
}

TEST(LocalServers, LocalHostsAndTheProgramsOwnDirectory) {
  struct Case {
    const char* host;
    bool local;
  };
  // 192.0.2.1 is a documentation address no interface here holds; nothing is sent to it.
  for (const Case& k : {Case{"127.0.0.1", true}, Case{"127.8.9.10", true}, Case{"localhost", true},
                        Case{"192.0.2.1", false}}) {
    EXPECT_EQ(IsLocalHost(k.host), k.local) << k.host;
  }
  const std::string dir = platform::OwnDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(access((dir + "local_servers_test").c_str(), X_OK), 0) << dir;
}

// Whatever already answers on the file's ports is someone else's: the run gets servers of its own on
// ports chosen for it, and two runs of one project never share one.
TEST(LocalServers, EachRunHasServersOfItsOwnOnPortsChosenForIt) {
  const uint16_t queue_port = testkit::FreePort();
  const uint16_t rexec_port = testkit::FreePort();
  platform::ListenStep step = platform::ListenStep::kNone;
  int err = 0;
  int foreign_queue = platform::TcpListen(queue_port, 4, &step, &err);
  int foreign_rexec = platform::TcpListen(rexec_port, 4, &step, &err);
  ASSERT_GE(foreign_queue, 0);
  ASSERT_GE(foreign_rexec, 0);
  const Project project = LocalProject(queue_port, rexec_port);

  LocalServers first;
  LocalServers second;
  std::string error;
  ASSERT_TRUE(first.Start(project, nullptr, &error)) << error;
  ASSERT_TRUE(second.Start(project, nullptr, &error)) << error;
  for (const LocalServers* run : {&first, &second}) {
    ASSERT_EQ(run->servers().size(), 2u);
    const auto& hub = run->servers()[0];
    const auto& rexec = run->servers()[1];
    EXPECT_EQ(hub.what, "ztrqs --port " + std::to_string(hub.port));
    EXPECT_EQ(rexec.what, "RUNHOSTSV -go " + std::to_string(rexec.port));
    EXPECT_TRUE(testkit::Accepts(hub.port));
    EXPECT_TRUE(testkit::Accepts(rexec.port));
    const PortOverride ports = run->Ports();
    EXPECT_EQ(ports.hub, hub.port);
    ASSERT_TRUE(ports.rexec);
    // Every local name of the host and only the file's port of the unit.
    EXPECT_EQ(ports.rexec("localhost", rexec_port), rexec.port);
    EXPECT_EQ(ports.rexec("127.0.0.1", rexec_port), rexec.port);
    EXPECT_EQ(ports.rexec("localhost", queue_port), 0);
    EXPECT_EQ(ports.rexec("192.0.2.1", rexec_port), 0);
  }
  std::set<uint16_t> ports{queue_port, rexec_port};
  for (const LocalServers* run : {&first, &second})
    for (const auto& s : run->servers()) EXPECT_TRUE(ports.insert(s.port).second) << s.what;

  const pid_t queue_pid = first.servers()[0].pid;
  const pid_t rexec_pid = first.servers()[1].pid;
  const uint16_t own_queue = first.servers()[0].port;
  first.StopAll();
  EXPECT_TRUE(first.servers().empty());
  EXPECT_TRUE(Gone(queue_pid));
  EXPECT_TRUE(Gone(rexec_pid));
  EXPECT_FALSE(testkit::Accepts(own_queue));
  EXPECT_TRUE(testkit::Accepts(second.servers()[0].port));
  platform::CloseSocket(foreign_queue);
  platform::CloseSocket(foreign_rexec);
}

}  // namespace
