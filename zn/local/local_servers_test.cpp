// The local servers against the real ztrqs and RUNHOSTSV, which lie beside the test program.
#include "zn/local/local_servers.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "common/fixed_text.h"
#include "platform/net.h"
#include "testkit/free_port.h"

namespace {

bool Answers(uint16_t port) {
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  int err = 0;
  int fd = net::TcpConnect(loopback, port, 1000, &err);
  if (fd < 0) return false;
  net::CloseSocket(fd);
  return true;
}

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
  const std::string dir = OwnDirectory();
  ASSERT_FALSE(dir.empty());
  EXPECT_EQ(dir.back(), '/');
  EXPECT_EQ(access((dir + "local_servers_test").c_str(), X_OK), 0) << dir;
}

TEST(LocalServers, StartsWhatDoesNotAnswerAndEndsOnlyWhatItStarted) {
  const uint16_t queue_port = testkit::FreePort();
  const uint16_t rexec_port = testkit::FreePort();
  const Project project = LocalProject(queue_port, rexec_port);

  LocalServers first;
  std::string error;
  ASSERT_TRUE(first.Start(project, nullptr, &error)) << error;
  ASSERT_EQ(first.servers().size(), 2u);
  EXPECT_EQ(first.servers()[0].what, "ztrqs --port " + std::to_string(queue_port));
  EXPECT_EQ(first.servers()[1].what, "RUNHOSTSV -go " + std::to_string(rexec_port));
  EXPECT_TRUE(Answers(queue_port));
  EXPECT_TRUE(Answers(rexec_port));

  // Both answer now, so a second start for the same project starts nothing and ends nothing.
  {
    LocalServers second;
    ASSERT_TRUE(second.Start(project, nullptr, &error)) << error;
    EXPECT_TRUE(second.servers().empty());
  }
  EXPECT_TRUE(Answers(queue_port));

  const pid_t queue_pid = first.servers()[0].pid;
  const pid_t rexec_pid = first.servers()[1].pid;
  first.StopAll();
  EXPECT_TRUE(first.servers().empty());
  EXPECT_TRUE(Gone(queue_pid));
  EXPECT_TRUE(Gone(rexec_pid));
  EXPECT_FALSE(Answers(queue_port));
}

TEST(LocalServers, AServerThatCannotComeUpIsReportedByName) {
  // Something holds the remote-execute port and never answers a request: the server started for it
  // cannot bind and ends.
  net::ListenStep step = net::ListenStep::kNone;
  int err = 0;
  const uint16_t rexec_port = testkit::FreePort();
  int squatter = net::TcpListen(rexec_port, 4, &step, &err);
  ASSERT_GE(squatter, 0);
  const uint16_t queue_port = testkit::FreePort();

  LocalServers servers;
  std::string error;
  EXPECT_FALSE(servers.Start(LocalProject(queue_port, rexec_port), nullptr, &error));
  EXPECT_EQ(error.rfind("RUNHOSTSV -go " + std::to_string(rexec_port) + " ended at once (exit code ", 0), 0u)
      << error;
  servers.StopAll();
  EXPECT_FALSE(Answers(queue_port));
  net::CloseSocket(squatter);
}

}  // namespace
