// What a start came to, cause by cause, against the real RUNHOSTSV and against listeners that play a
// server refusing or falling silent; and the ports a run puts in place of the project's.
#include "zn/core/start_result.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>

#include "common/fixed_text.h"
#include "testkit/free_port.h"
#include "zn/core/rexec_client.h"
#include "zn/core/scripted_ui.h"
#include "zn/core/zncore_testing.h"

using namespace common;
using namespace zn::core;

namespace {

// A loopback listener; with close_at_once it accepts one connection and closes it unanswered, as a
// server whose allow-list refuses the peer does; otherwise it never accepts (the peer hears nothing).
class Listener {
 public:
  explicit Listener(bool close_at_once) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd_, 4) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
      return;
    port_ = ntohs(sa.sin_port);
    if (close_at_once) closer_ = std::thread([this] {
      const int peer = accept(fd_, nullptr, nullptr);
      if (peer >= 0) close(peer);
    });
  }
  ~Listener() {
    shutdown(fd_, SHUT_RDWR);  // ends an accept still waiting
    if (closer_.joinable()) closer_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread closer_;
};

class StartResultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rexec_port_ = testkit::FreePort();
    rexec_ = StartRexecServer(rexec_port_);
    ASSERT_NE(rexec_, nullptr);
    CopyField(c_.project.name, "P1");
  }
  UnitDefinition Unit(const std::string& host, uint16_t port, const std::string& command) const {
    UnitDefinition u = UnitDefaults();
    CopyField(u.name, "U1");
    CopyField(u.host, host);
    u.port = port;
    CopyField(u.command_line, command);
    return u;
  }

  uint16_t rexec_port_ = 0;
  std::unique_ptr<testkit::ServerProcess> rexec_;
  ScriptedUi ui_;
  Console c_{ui_};
};

TEST_F(StartResultTest, EachWayAStartEndsHasItsCause) {
  Listener closing(true);
  Listener silent(false);
  ASSERT_NE(closing.port(), 0);
  ASSERT_NE(silent.port(), 0);
  struct Case {
    const char* what;
    std::string host;
    uint16_t port;
    std::string command;
    StartCause cause;
    int error;
    std::string text;  // a part of the cause in words
  };
  const std::vector<Case> cases = {
      {"started", "127.0.0.1", rexec_port_, "sh -c \"sleep 30\"", StartCause::kStarted, 0, ""},
      {"no such program", "127.0.0.1", rexec_port_, "zenthra-no-such-program", StartCause::kNotExecuted, 0,
       "could not start it (is the program on that server's PATH"},
      {"host unknown", "nohost.invalid", rexec_port_, "x", StartCause::kHostNotFound, 0,
       "host name nohost.invalid not found"},
      {"nobody listens", "127.0.0.1", testkit::FreePort(), "x", StartCause::kNoConnection, ECONNREFUSED,
       "connection refused by 127.0.0.1:"},
      {"closed unanswered", "127.0.0.1", closing.port(), "x", StartCause::kClosedBeforeReply, 0,
       "may not allow this host (see its ZENTHRA_REXEC_ALLOW)"},
      {"silent", "127.0.0.1", silent.port(), "x", StartCause::kNoReply, ETIMEDOUT,
       "no reply from the remote-execute server 127.0.0.1:"},
      {"too long", "127.0.0.1", rexec_port_, std::string(250, 'y'), StartCause::kCommandTooLong, 0,
       "too long a command line: 271 characters"},
  };
  for (const Case& k : cases) {
    UnitDefinition u = Unit(k.host, k.port, k.command);
    const StartResult r = StartUnitProgram(c_, u);
    EXPECT_EQ(r.cause, k.cause) << k.what;
    EXPECT_EQ(r.started(), k.cause == StartCause::kStarted) << k.what;
    EXPECT_EQ(r.token != 0, r.started()) << k.what;
    EXPECT_EQ(u.process_handle, r.token) << k.what;
    if (k.error != 0) {
      EXPECT_EQ(r.error, k.error) << k.what;
    }
    const std::string text = StartCauseText(r, k.host, k.port);
    EXPECT_NE(text.find(k.text), std::string::npos) << k.what << ": " << text;
    if (r.started()) {
      EXPECT_EQ(KillUnit(c_, u), 1u);
    }
  }
}

// The run's ports replace the file's for the project's units and for the hub the units are told of;
// the tools unit keeps the port typed for it.
TEST_F(StartResultTest, TheRunsPortsReplaceTheProjectsForItsUnits) {
  const uint16_t files_port = testkit::FreePort();
  c_.project.server_port = 2001;
  c_.project.count = 1;
  c_.project.units[0] = Unit("127.0.0.1", files_port, "sh -c \"sleep 30\"");
  c_.ports.hub = 4321;
  c_.ports.rexec = [&](const std::string& host, uint16_t port) -> uint16_t {
    return host == "127.0.0.1" && port == files_port ? rexec_port_ : 0;
  };
  EXPECT_EQ(CommandText(c_, c_.project.units[0]), "sh -c \"sleep 30\" localhost 4321 P1 U1");
  const StartResult r = StartUnitProgram(c_, c_.project.units[0]);
  ASSERT_TRUE(r.started()) << StartCauseText(r, "127.0.0.1", files_port);
  EXPECT_EQ(c_.project.units[0].port, files_port);  // the document keeps the file's port
  EXPECT_EQ(KillUnit(c_, c_.project.units[0]), 1u);

  c_.tools_unit = Unit("127.0.0.1", files_port, "sh -c \"sleep 30\"");
  EXPECT_EQ(StartUnitProgram(c_, c_.tools_unit).cause, StartCause::kNoConnection);
}

}  // namespace
