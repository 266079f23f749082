// RUNHOSTSV as a program: the -go console mode, service mode against a notification socket the test
// owns, and -install / -remove into a temporary unit folder.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include "platform/net.h"
#include "platform/peer_owner.h"
#include "rexec/runhostsv/test_support.h"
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
    bool warned;        // not a plain port number: said so on stderr before it starts
  };
  const uint16_t free_port = testkit::FreePort();
  for (const Case& c : {Case{std::to_string(free_port), -1, false},
                        Case{std::to_string(free_port + 65536), -1, true}, Case{"abc", 0, true}}) {
    const int port = c.expected_port < 0 ? free_port : c.expected_port;
    auto p = Runhostsv({"-go", c.arg, "a-password-of-twenty"});
    const std::string p_text = std::to_string(port);
    if (c.warned) {
      EXPECT_EQ(p->ReadLine(), "RUNHOSTSV: warning: '" + c.arg +
                                   "' is not a port number (0-65535); it is read as port " + p_text +
                                   (port == 0 ? ", so the system chooses one" : ""));
    }
    EXPECT_EQ(p->ReadLine(), "Debugging Zezade Rudadir Ozorazu running on port " + p_text + ".") << c.arg;
    EXPECT_EQ(p->ReadLine(), "use Ctrl+C or Ctrl+Break to stop");
    auto running = p->ReadLine();
    ASSERT_TRUE(running);
    EXPECT_EQ(running->rfind("Running ", 0), 0u) << *running;
    EXPECT_NE(running->find(" xx "), std::string::npos);
    EXPECT_EQ(p->ReadLine(),
              "Allowed peers: 127.0.0.0/8; local users: " + platform::LocalUserList().Describe());
    EXPECT_EQ(p->ReadLine(), "Zezade Rudadir Ozorazu Started on port: " + p_text);
    uint16_t serving = free_port;
    if (port == 0) {
      // The port the system chose is named, and it is the one served.
      auto chosen = p->ReadLine();
      ASSERT_TRUE(chosen);
      const std::string head = "Listening on port ";
      ASSERT_EQ(chosen->rfind(head, 0), 0u) << *chosen;
      EXPECT_EQ(chosen->substr(chosen->find(',')), ", chosen by the system");
      serving = static_cast<uint16_t>(std::stoi(chosen->substr(head.size())));
      EXPECT_NE(serving, 0);
    }
    // Served on that port, password or not.
    EXPECT_EQ(testkit::RexecKill(serving, 77), 0u);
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
  int holder = platform::TcpListen(0, 1, nullptr, nullptr);
  ASSERT_GE(holder, 0);
  auto p = Runhostsv({"-go", std::to_string(platform::LocalPort(holder))});
  auto line = p->WaitFor("bind()");
  ASSERT_TRUE(line);
  EXPECT_EQ(*line, "bind() - error, nr " + std::to_string(EADDRINUSE));
  EXPECT_EQ(p->Wait(), 1);
  platform::CloseSocket(holder);
}

TEST_F(RunhostsvProgram, WithoutServiceManagerPrintsUsageAndFails) {
  for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-x"}}) {
    auto p = Runhostsv(args);
    EXPECT_EQ(p->Wait(), 1);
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

TEST_F(RunhostsvProgram, HelpAndVersionAnswerAndEnd) {
  auto help = Runhostsv({"--help"});
  EXPECT_EQ(help->Wait(), 0);
  help->Drain(1000);
  EXPECT_EQ(help->output().rfind("Zezade Rudadir Ozorazu for NT v 1.2\n\nRUNHOSTSV -install", 0), 0u)
      << help->output();
  EXPECT_NE(help->output().find("RUNHOSTSV --version"), std::string::npos);
  EXPECT_EQ(help->output().find("StartServiceCtrlDispatcher"), std::string::npos) << help->output();
  auto version = Runhostsv({"--version"});
  EXPECT_EQ(version->Wait(), 0);
  version->Drain(1000);
  EXPECT_EQ(version->output(), "RUNHOSTSV " ZENTHRA_VERSION "\n");
}

// -install writes the unit for the program it is, so the test installs a copy that lies outside the
// build tree, as an installed program does.
TEST_F(RunhostsvProgram, InstallAndRemoveInATemporaryUnitFolder) {
  TempDir dir;
  TempDir installed;  // an installed tree: PREFIX/bin/RUNHOSTSV
  std::filesystem::create_directory(installed.path() + "/bin");
  const std::string program = installed.path() + "/bin/RUNHOSTSV";
  std::filesystem::copy_file(testkit::BinPath("RUNHOSTSV"), program);
  const std::string unit_dir_env = "ZENTHRA_SYSTEMD_UNIT_DIR=" + dir.path();
  const std::string unit_file = dir.path() + "/ZezadeRudadirOzorazu.service";
  auto run = [&](const std::vector<std::string>& args, int code, std::vector<std::string> env = {}) {
    env.push_back(unit_dir_env);
    testkit::Process::Options options;
    options.env = std::move(env);
    options.merge_stderr = true;
    testkit::Process p(program, args, options);
    EXPECT_EQ(p.Wait(), code) << args[0];
    p.Drain(1000);
    return p.output();
  };
  auto unit_text = [&] {
    std::ifstream in(unit_file);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };

  EXPECT_EQ(run({"-install", "2000"}, 0, {"ZENTHRA_REXEC_ALLOW=10.0.0.0/8"}),
            "Zezade Rudadir Ozorazu installed.\n");
  std::string text = unit_text();
  for (const std::string& line : std::vector<std::string>{
           "Type=notify", "KillMode=process", "ExecStart=\"" + program + "\"", "User=zenthra",
           "Environment=\"ZENTHRA_REXEC_ALLOW=10.0.0.0/8\"", "EnvironmentFile=-/etc/default/zenthra",
           "NoNewPrivileges=yes", "ProtectSystem=strict", "ProtectHome=read-only", "PrivateTmp=yes",
           "WantedBy=multi-user.target"}) {
    EXPECT_NE(text.find("\n" + line + "\n"), std::string::npos) << line << "\n" << text;
  }
  // The examples installed beside the program: PREFIX/bin/RUNHOSTSV, PREFIX/lib/zenthra/examples.
  EXPECT_NE(text.find("\nEnvironment=\"PATH=/usr/local/bin:/usr/bin:/bin:" + installed.path() +
                      "/lib/zenthra/examples\"\n"),
            std::string::npos)
      << text;

  // A second install and a remove of nothing fail, and say so in their exit code too.
  EXPECT_EQ(run({"/INSTALL"}, 1), "CreateService failed - File exists (0x11)\n");
  EXPECT_EQ(run({"-Remove"}, 0), "Zezade Rudadir Ozorazu removed.\n");
  EXPECT_EQ(access(unit_file.c_str(), F_OK), -1);
  EXPECT_EQ(run({"/remove"}, 1), "OpenService failed - No such file or directory (0x2)\n");

  // Another user is named at install time; one that does not exist, or no name at all, installs nothing.
  EXPECT_EQ(run({"-install"}, 0, {"ZENTHRA_REXEC_USER=root"}), "Zezade Rudadir Ozorazu installed.\n");
  EXPECT_EQ(unit_text().find("User="), std::string::npos) << unit_text();
  EXPECT_EQ(run({"-remove"}, 0), "Zezade Rudadir Ozorazu removed.\n");
  EXPECT_EQ(
      run({"-install"}, 1, {"ZENTHRA_REXEC_USER=no-such-user-zq"}),
      "Unable to install Zezade Rudadir Ozorazu - no such user 'no-such-user-zq' (ZENTHRA_REXEC_USER)\n");
  EXPECT_EQ(run({"-install"}, 1, {"ZENTHRA_REXEC_USER=a\nExecStartPre=/bin/sh"}),
            "Unable to install Zezade Rudadir Ozorazu - ZENTHRA_REXEC_USER 'a\nExecStartPre=/bin/sh' is not "
            "a user name\n");
  EXPECT_EQ(access(unit_file.c_str(), F_OK), -1);

  const std::string missing = "ZENTHRA_SYSTEMD_UNIT_DIR=" + dir.path() + "/missing";
  EXPECT_EQ(run({"-install"}, 1, {missing}), "OpenSCManager failed - No such file or directory (0x2)\n");
}

TEST_F(RunhostsvProgram, InstallFromTheBuildTreeNamesTheInstalledProgramOrRefuses) {
  TempDir dir;
  auto p = Runhostsv({"-install"}, {"ZENTHRA_SYSTEMD_UNIT_DIR=" + dir.path()});
  const std::string installed = std::string(ZENTHRA_INSTALLED_BINDIR) + "/RUNHOSTSV";
  p->Drain(1000);
  if (access(installed.c_str(), X_OK) == 0) {
    EXPECT_EQ(p->Wait(), 0) << p->output();
    std::ifstream in(dir.path() + "/ZezadeRudadirOzorazu.service");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("\nExecStart=\"" + installed + "\"\n"), std::string::npos) << text;
  } else {
    EXPECT_EQ(p->Wait(), 1);
    EXPECT_NE(p->output().find(" is in the build tree; install it"), std::string::npos) << p->output();
    EXPECT_EQ(access((dir.path() + "/ZezadeRudadirOzorazu.service").c_str(), F_OK), -1);
  }
}

}  // namespace
