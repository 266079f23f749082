// RUNHOSTSV started as systemd would start it: no arguments, a notification socket the test owns.
// Service mode always listens on 1999, so these tests share a CTest resource lock.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstring>

#include "platform/net.h"
#include "rexec/runhostsv/test_support.h"
#include "testkit/rexec_client.h"

namespace {

using rexec_test::TempDir;

std::unique_ptr<testkit::Process> Runhostsv(const std::vector<std::string>& env) {
  testkit::Process::Options options;
  options.env = env;
  return std::make_unique<testkit::Process>(testkit::BinPath("RUNHOSTSV"), std::vector<std::string>{},
                                            options);
}

class NotifySocket {
 public:
  explicit NotifySocket(const std::string& dir) : path_(dir + "/notify") {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, path_.c_str(), sizeof sa.sun_path - 1);
    ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  }
  ~NotifySocket() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return ok_; }
  const std::string& path() const { return path_; }
  std::optional<std::string> Next(int timeout_ms = 5000) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeout_ms) <= 0) return std::nullopt;
    char buf[512];
    ssize_t n = recv(fd_, buf, sizeof buf, 0);
    if (n < 0) return std::nullopt;
    return std::string(buf, size_t(n));
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool ok_ = false;
};

// The reports up to and including "running": five start reports with check points 1 to 5.
void ExpectStartReports(NotifySocket& notify) {
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(notify.Next(),
              "STATUS=Start pending, check point " + std::to_string(i) + "\nEXTEND_TIMEOUT_USEC=3000000");
  }
  EXPECT_EQ(notify.Next(), "READY=1\nSTATUS=Running");
}

class RunhostsvServiceMode : public ::testing::Test {
 protected:
  void SetUp() override { rexec_test::PrepareEnvironment(); }
};

TEST_F(RunhostsvServiceMode, ReportsInOrderServesAndStopsOnSigterm) {
  int probe = platform::TcpListen(1999, 1, nullptr, nullptr);
  if (probe < 0) GTEST_SKIP() << "port 1999 is in use on this host; service mode always listens there";
  platform::CloseSocket(probe);
  TempDir dir;
  NotifySocket notify(dir.path());
  ASSERT_TRUE(notify.ok());
  // The probe this test starts outlives the service; it comes to this process to be reaped.
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  auto p = Runhostsv({"NOTIFY_SOCKET=" + notify.path()});
  ExpectStartReports(notify);

  // Serving: reachable on the default port once it reports running (allow a moment for the listen).
  std::optional<uint32_t> reply;
  for (int i = 0; i < 200 && !reply; ++i) {
    reply = testkit::RexecKill(1999, 5);
    if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(reply, 0u);
  auto token = testkit::RexecStart(1999, "rexec_probe " + dir.path() + "/svc");
  ASSERT_TRUE(token);
  EXPECT_NE(*token, 0u);
  auto record = rexec_test::WaitRecord(dir.path() + "/svc");
  ASSERT_TRUE(record);
  std::ifstream environ_of("/proc/" + std::to_string(record->pid) + "/environ");
  std::string env((std::istreambuf_iterator<char>(environ_of)), std::istreambuf_iterator<char>());
  EXPECT_EQ(env.find("NOTIFY_SOCKET="), std::string::npos) << "a started unit cannot speak for the service";

  ASSERT_TRUE(p->Signal(SIGTERM));
  EXPECT_EQ(notify.Next(), "STOPPING=1\nSTATUS=Stop pending, check point 6");
  EXPECT_EQ(notify.Next(), "STATUS=Stopped, exit code 0");
  EXPECT_EQ(p->Wait(), 0);
  p->Drain(500);
  EXPECT_NE(p->output().find("StartServiceCtrlDispatcher being called."), std::string::npos);
  EXPECT_TRUE(rexec_test::Alive(record->pid)) << "stopping the service ends only the server";
  rexec_test::KillProbe(record->pid);
  waitpid(record->pid, nullptr, 0);
}

// The port comes from the service's settings file (/etc/default/zenthra) through its environment.
TEST_F(RunhostsvServiceMode, ListensOnThePortItsSettingsName) {
  TempDir dir;
  NotifySocket notify(dir.path());
  ASSERT_TRUE(notify.ok());
  const uint16_t port = testkit::FreePort();
  auto p = Runhostsv({"NOTIFY_SOCKET=" + notify.path(), "ZENTHRA_REXEC_PORT=" + std::to_string(port)});
  ExpectStartReports(notify);
  std::optional<uint32_t> reply;
  for (int i = 0; i < 200 && !reply; ++i) {
    reply = testkit::RexecKill(port, 5);
    if (!reply) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(reply, 0u);
  ASSERT_TRUE(p->Signal(SIGTERM));
  EXPECT_EQ(p->Wait(), 0);
}

// The reported exit code is the protocol's 0; the process itself fails, so the manager sees it.
TEST_F(RunhostsvServiceMode, PortInUseStopsAfterRunningWithExitCodeZeroAndTheProcessFails) {
  int holder = platform::TcpListen(1999, 1, nullptr, nullptr);
  // If something else holds 1999, it is in use all the same.
  TempDir dir;
  NotifySocket notify(dir.path());
  ASSERT_TRUE(notify.ok());
  auto p = Runhostsv({"NOTIFY_SOCKET=" + notify.path()});
  ExpectStartReports(notify);
  EXPECT_EQ(notify.Next(), "STATUS=Stopped, exit code 0");
  EXPECT_EQ(p->Wait(), 1);
  platform::CloseSocket(holder);
}

TEST_F(RunhostsvServiceMode, StopDuringStartIsCarriedOutOnceRunning) {
  // SIGTERM at once, before the reports: the stop still comes after "running", never before it.
  int holder = platform::TcpListen(1999, 1, nullptr, nullptr);
  TempDir dir;
  NotifySocket notify(dir.path());
  ASSERT_TRUE(notify.ok());
  auto p = Runhostsv({"NOTIFY_SOCKET=" + notify.path()});
  auto first = notify.Next();
  ASSERT_TRUE(first);
  ASSERT_TRUE(p->Signal(SIGTERM));
  std::vector<std::string> rest;
  while (auto m = notify.Next(2000)) rest.push_back(*m);
  ASSERT_FALSE(rest.empty());
  auto running = std::find(rest.begin(), rest.end(), "READY=1\nSTATUS=Running");
  auto stopping = std::find_if(rest.begin(), rest.end(),
                               [](const std::string& m) { return m.rfind("STOPPING=1", 0) == 0; });
  EXPECT_NE(running, rest.end());
  if (stopping != rest.end()) {
    EXPECT_LT(running, stopping);
  }
  EXPECT_EQ(rest.back(), "STATUS=Stopped, exit code 0");
  // The port is held, so the listener never served: the process fails.
  EXPECT_EQ(p->Wait(), 1);
  platform::CloseSocket(holder);
}

}  // namespace
