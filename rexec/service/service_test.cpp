// RUNHOSTSV as a program: the -go console mode, service mode against a notification socket the test
// owns, and -install / -remove into a temporary unit folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/net.h"
#include "platform/peer_owner.h"
#include "rexec/service/test_support.h"
#include "testkit/rexec_client.h"

namespace {

using rexec_test::TempDir;

std::unique_ptr<testkit::Process> Runhostsv(const std::vector<std::string>& args,
                                            std::vector<std::string> env = {}, bool merge_stderr = true) {
  testkit::Process::Options options;
  options.env = std::move(env);
  options.merge_stderr = merge_stderr;
  return std::make_unique<testkit::Process>(testkit::BinPath("RUNHOSTSV"), args, options);
}

class RunhostsvProgram : public ::testing::Test {
 protected:
  void SetUp() override { rexec_test::PrepareEnvironment(); }
};

TEST_F(RunhostsvProgram, GoPortIsReadModulo65536) {
  struct Case {
    std::string arg;
    int expected_port;  // -1: the free port itself
  };
  const uint16_t free_port = testkit::FreePort();
  for (const Case& c :
       {Case{std::to_string(free_port), -1}, Case{std::to_string(free_port + 65536), -1}, Case{"abc", 0}}) {
    const int port = c.expected_port < 0 ? free_port : c.expected_port;
    auto p = Runhostsv({"-go", c.arg, "a-password-of-twenty"});
    const std::string p_text = std::to_string(port);
    EXPECT_EQ(p->ReadLine(), "Debugging Zezade Rudadir Ozorazu running on port " + p_text + ".") << c.arg;
    EXPECT_EQ(p->ReadLine(), "use Ctrl+C or Ctrl+Break to stop");
    auto running = p->ReadLine();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->rfind("Running ", 0), 0u) << *running;
    EXPECT_NE(running->find(" xx "), std::string::npos);
    EXPECT_EQ(p->ReadLine(), "Allowed peers: 127.0.0.0/8; local users: " + net::LocalUserList().Describe());
    EXPECT_EQ(p->ReadLine(), "Zezade Rudadir Ozorazu Started on port: " + p_text);
    if (port != 0) {
      // Served on that port, password or not.
      EXPECT_EQ(testkit::RexecKill(free_port, 77), 0u);
    }
    ASSERT_TRUE(p->Signal(SIGINT));
    EXPECT_EQ(p->Wait(), 0);
  }
}

TEST_F(RunhostsvProgram, InterruptAndQuitStopWithTheirTexts) {
  for (int sig : {SIGINT, SIGQUIT}) {
    auto p = Runhostsv({"-go", std::to_string(testkit::FreePort())});
    ASSERT_TRUE(p->WaitFor("Started on port:"));
    ASSERT_TRUE(p->Signal(sig));
    auto first = p->WaitFor("Stopping");
    EXPECT_EQ(first, "Stopping Zezade Rudadir Ozorazu.") << sig;
    EXPECT_EQ(p->ReadLine(), "Stopping ZezadeRudadirOzorazu.");
    EXPECT_EQ(p->Wait(), 0) << sig;
  }
}

TEST_F(RunhostsvProgram, PortInUseIsLoggedAndEndsTheConsole) {
  int holder = net::TcpListen(0, 1, nullptr, nullptr);
  ASSERT_GE(holder, 0);
  auto p = Runhostsv({"-go", std::to_string(net::LocalPort(holder))});
  auto line = p->WaitFor("bind()");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "bind() - error, nr " + std::to_string(EADDRINUSE));
  EXPECT_EQ(p->Wait(), 1);
  net::CloseSocket(holder);
}

TEST_F(RunhostsvProgram, WithoutServiceManagerPrintsUsageAndFails) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-x"}}) {
    auto p = Runhostsv(args);
    EXPECT_EQ(p->Wait(), 0);
    p->Drain(1000);
    EXPECT_EQ(p->output(),
              "Zezade Rudadir Ozorazu for NT v 1.2\n"
              "\n"
              "RUNHOSTSV -install               to install the service\n"
              "RUNHOSTSV -remove                to remove the service\n"
              "RUNHOSTSV -go [port] || [port password]  to run as a console app for debugging\n"
              "\n"
              "StartServiceCtrlDispatcher being called.\n"
              "This may take several seconds.  Please wait.\n"
              "StartServiceCtrlDispatcher failed.\n");
  }
}

TEST_F(RunhostsvProgram, InstallAndRemoveInATemporaryUnitFolder) {
  TempDir dir;
  const std::string unit_dir_env = "ZENTHRA_SYSTEMD_UNIT_DIR=" + dir.path();
  const std::string unit_file = dir.path() + "/ZezadeRudadirOzorazu.service";
  auto run = [&](const std::vector<std::string>& args, std::vector<std::string> env = {}) {
    env.push_back(unit_dir_env);
    auto p = Runhostsv(args, env);
    EXPECT_EQ(p->Wait(), 0);
    p->Drain(1000);
    return p->output();
  };

  EXPECT_EQ(run({"-install", "2000"}, {"ZENTHRA_REXEC_ALLOW=10.0.0.0/8"}),
            "Zezade Rudadir Ozorazu installed.\n");
  std::ifstream in(unit_file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(text.find("\nType=notify\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nKillMode=process\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExecStart=\"" + std::filesystem::canonical(testkit::BinPath("RUNHOSTSV")).string() +
                      "\"\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\nEnvironment=\"ZENTHRA_REXEC_ALLOW=10.0.0.0/8\"\n"), std::string::npos) << text;
  EXPECT_NE(text.find("WantedBy=multi-user.target"), std::string::npos);

  EXPECT_EQ(run({"/INSTALL"}), "CreateService failed - File exists (0x11)\n");
  EXPECT_EQ(run({"-Remove"}), "Zezade Rudadir Ozorazu removed.\n");
  EXPECT_EQ(access(unit_file.c_str(), F_OK), -1);
  EXPECT_EQ(run({"/remove"}), "OpenService failed - No such file or directory (0x2)\n");

  const std::string missing = "ZENTHRA_SYSTEMD_UNIT_DIR=" + dir.path() + "/missing";
  auto p = Runhostsv({"-install"}, {missing});
  EXPECT_EQ(p->Wait(), 0);
  p->Drain(1000);
  EXPECT_EQ(p->output(), "OpenSCManager failed - No such file or directory (0x2)\n");
}

}  // namespace
