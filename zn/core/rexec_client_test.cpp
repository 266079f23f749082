// The remote-execute client against the real RUNHOSTSV (and the queue server where the Unit commands
// report to it).
#include "zn/core/rexec_client.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/fixed_text.h"
#include "common/framing.h"
#include "platform/net.h"
#include "testkit/free_port.h"
#include "zn/core/commands.h"
#include "zn/core/queue_client.h"
#include "zn/core/scripted_ui.h"
#include "zn/core/zncore_testing.h"

using namespace common;
using namespace zn::core;

namespace {

// A program that ignores the four arguments the console appends and lives long enough to be killed.
constexpr char kLongLived[] = "sh -c \"sleep 30\"";

std::string Hex(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "%X", v);
  return t;
}

TEST(CommandText, AppendsAddressPortProjectAndUnit) {
  ScriptedUi ui;
  Console c{ui};
  CopyField(c.project.name, "P1");
  c.project.server_port = 2001;
  CopyField(c.queue.address_text, "10.0.0.5");
  UnitDefinition u = UnitDefaults();
  CopyField(u.name, "U1");
  CopyField(u.command_line, "sim.exe -v");
  EXPECT_EQ(CommandText(c, u), "sim.exe -v 10.0.0.5 2001 P1 U1");

  // The tools unit before any connection: its name is empty, so the text ends in a blank.
  Console fresh{ui};
  SetRexecDefaults(fresh.tools_unit);
  EXPECT_EQ(CommandText(fresh, fresh.tools_unit), "calc.exe localhost 2001 NONAME ");
  EXPECT_EQ(fresh.tools_unit.port, 1999);
  EXPECT_EQ(FieldText(fresh.tools_unit.user), "guest");
  EXPECT_EQ(fresh.tools_unit.process_handle, 0u);
}

TEST(RexecSheets, NumbersReadAsTheSheetsReadThem) {
  uint32_t v = 0;
  EXPECT_TRUE(ReadHex("0x1A4", &v));
  EXPECT_EQ(v, 0x1A4u);
  EXPECT_TRUE(ReadHex("1a4", &v));
  EXPECT_EQ(v, 0x1A4u);
  EXPECT_FALSE(ReadHex("zz", &v));
  EXPECT_FALSE(ReadHex("", &v));

  ScriptedUi ui;
  Console c{ui};
  RexecParams p;
  EXPECT_TRUE(ApplyRexecSheet(c, RexecSheetFields{"h", "cmd", "2001abc", "u", "pw"}, p));
  EXPECT_EQ(p.port, 2001);
  EXPECT_TRUE(ApplyRexecSheet(c, RexecSheetFields{"h", "cmd", "70000", "u", "pw"}, p));
  EXPECT_EQ(p.port, 4464);
  for (const char* bad : {"", "abc"}) {
    EXPECT_FALSE(ApplyRexecSheet(c, RexecSheetFields{"h", "cmd", bad, "u", "pw"}, p));
    EXPECT_TRUE(ui.Shown("Remote Execute - Run", "Invalid Port number"));
  }
  EXPECT_FALSE(ApplyKillSheet(c, KillSheetFields{"h", "xyz", "1999", "u", "pw"}, p));
  EXPECT_TRUE(ui.Shown("Remote Execute (Kill)", "Invalid PID"));
  EXPECT_TRUE(ApplyKillSheet(c, KillSheetFields{"h", "0x1A4", "1999", "u", "a-password-too-long"}, p));
  EXPECT_EQ(p.process_token, 0x1A4u);
  EXPECT_EQ(FieldText(p.password), "a-password-to");  // 13 characters
  EXPECT_EQ(KillSheetFieldsFrom(p).pid, "1a4");
}

TEST(RexecSheets, ANumberThatDoesNotReadKeepsTheSheetOpen) {
  ScriptedUi ui;
  Console c{ui};
  SetRexecDefaults(c.tools_unit);
  // Run: a bad port, then Cancel. The sheet came back with what was typed; nothing reached the unit.
  ui.rexec_sheets.push_back(RexecSheetFields{"h1", "cmd", "abc", "u", "pw"});
  DispatchCommand(c, IDM_TOOLS_REXEC);
  ASSERT_EQ(ui.rexec_sheets_shown.size(), 2u);
  EXPECT_EQ(ui.rexec_sheets_shown[1].host, "h1");
  EXPECT_EQ(ui.rexec_sheets_shown[1].port, "abc");
  EXPECT_TRUE(ui.Shown("Remote Execute - Run", "Invalid Port number"));
  EXPECT_EQ(FieldText(c.tools_unit.host), "localhost");
  EXPECT_EQ(c.rexec_params.confirmed, 0);

  // Kill: a bad PID, then the corrected sheet's OK, which goes on to the kill (nobody listens).
  const std::string port = std::to_string(testkit::FreePort());
  ui.kill_sheets.push_back(KillSheetFields{"127.0.0.1", "xyz", port, "u", "pw"});
  ui.kill_sheets.push_back(KillSheetFields{"127.0.0.1", "1a4", port, "u", "pw"});
  TraceLogMark mark;
  DispatchCommand(c, IDM_TOOLS_KILL);
  ASSERT_EQ(ui.kill_sheets_shown.size(), 2u);
  EXPECT_EQ(ui.kill_sheets_shown[1].pid, "xyz");
  EXPECT_TRUE(ui.Shown("Remote Execute (Kill)", "Invalid PID"));
  EXPECT_EQ(c.rexec_params.confirmed, 1);
  EXPECT_EQ(c.tools_unit.process_handle, 0x1A4u);  // the kill failed, so the token stays
  EXPECT_TRUE(mark.Logged("kill(127.0.0.1:" + port + ") PID=1A4..."));
}

TEST(RexecParams, CopyOnlyTheSixFields) {
  UnitDefinition u = UnitDefaults();
  CopyField(u.name, "keep");
  u.process_handle = 0x1234;
  RexecParams p;
  RexecParamsFromUnit(p, u);
  EXPECT_EQ(p.process_token, 0x1234u);
  CopyField(p.host, "other");
  p.port = 7;
  RexecParamsToUnit(p, u);
  EXPECT_EQ(FieldText(u.host), "other");
  EXPECT_EQ(u.port, 7);
  EXPECT_EQ(FieldText(u.name), "keep");
  EXPECT_EQ(u.state, UNIT_NO_SERVER);
}

class RexecClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rexec_port_ = testkit::FreePort();
    rexec_ = StartRexecServer(rexec_port_);
    ASSERT_NE(rexec_, nullptr);
  }

  UnitDefinition Unit(const std::string& name, int id, const std::string& command) const {
    UnitDefinition u = UnitDefaults();
    CopyField(u.name, name);
    u.unit_id = static_cast<uint16_t>(id);
    CopyField(u.host, "127.0.0.1");
    u.port = rexec_port_;
    CopyField(u.command_line, command);
    return u;
  }

  uint16_t rexec_port_ = 0;
  std::unique_ptr<testkit::ServerProcess> rexec_;
  ScriptedUi ui_;
  Console c_{ui_};
};

TEST_F(RexecClientTest, StartAndKillARealProcess) {
  UnitDefinition u = Unit("U1", 1, kLongLived);
  TraceLogMark mark;
  const uint32_t token = RexecUnit(c_, u);
  ASSERT_NE(token, 0u);
  EXPECT_EQ(u.process_handle, token);
  EXPECT_TRUE(mark.Logged("rexec(127.0.0.1:" + std::to_string(rexec_port_) + ")..."));
  EXPECT_TRUE(mark.Logged("success: PID:" + Hex(token)));

  EXPECT_EQ(KillUnit(c_, u), 1u);
  EXPECT_EQ(u.process_handle, 0u);
  EXPECT_TRUE(mark.Logged("kill(127.0.0.1:" + std::to_string(rexec_port_) + ") PID=" + Hex(token) + "..."));
  EXPECT_TRUE(mark.Logged("success: PID:" + Hex(token) + " destroyed"));

  // A token already used, and one never issued: refused, and the unit keeps what it holds.
  for (uint32_t stale : {token, 0x7777u}) {
    u.process_handle = stale;
    EXPECT_EQ(KillUnit(c_, u), 0u);
    EXPECT_EQ(u.process_handle, stale);
  }
  EXPECT_TRUE(mark.Logged("error: could not destroy"));
}

TEST_F(RexecClientTest, FailuresGiveZero) {
  UnitDefinition missing = Unit("U1", 1, "zenthra-no-such-program");
  TraceLogMark mark;
  EXPECT_EQ(RexecUnit(c_, missing), 0u);
  EXPECT_TRUE(mark.Logged("error: could not execute"));

  // Nobody listening: the attempt and the connect error are all that is logged, for both requests.
  UnitDefinition nobody = Unit("U1", 1, kLongLived);
  nobody.port = testkit::FreePort();
  for (bool kill : {false, true}) {
    const size_t before = mark.lines().size();
    EXPECT_EQ(kill ? KillUnit(c_, nobody) : RexecUnit(c_, nobody), 0u);
    const std::vector<std::string> refused(mark.lines().begin() + static_cast<long>(before),
                                           mark.lines().end());
    // The failed start left no token to kill.
    const std::string where = "(127.0.0.1:" + std::to_string(nobody.port) + ")";
    const std::string attempt = kill ? "kill" + where + " PID=0..." : "rexec" + where + "...";
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(refused[0], attempt);
    EXPECT_EQ(refused[1].rfind("connect() error=", 0), 0u);
  }

  UnitDefinition unknown = Unit("U1", 1, kLongLived);
  CopyField(unknown.host, "nohost.invalid");
  EXPECT_EQ(RexecUnit(c_, unknown), 0u);
  EXPECT_EQ(mark.CountStartingWith("Cannot resolve address [nohost.invalid]"), 1);
}

// A server that hands out its reply a byte at a time, each byte just within the reply's wait, holds
// the console for that wait once, not once per byte: the late reply is not taken.
TEST(RexecClientHostileServer, AReplyTrickledPastTheWaitIsNoReply) {
  int listen_fd = platform::TcpListen(0, 4, nullptr, nullptr);
  ASSERT_GE(listen_fd, 0);
  const uint16_t port = platform::LocalPort(listen_fd);
  std::thread server([listen_fd] {
    const int fd = platform::TcpAccept(listen_fd, nullptr, nullptr, nullptr);
    if (fd < 0) return;
    char request[300];
    (void)recv(fd, request, sizeof request, 0);
    const char reply[4] = {4, 3, 2, 1};
    for (char byte : reply) {
      std::this_thread::sleep_for(std::chrono::milliseconds(common::kPeerTimeoutMs * 2 / 5));
      if (send(fd, &byte, 1, MSG_NOSIGNAL) != 1) break;
    }
    close(fd);
  });
  const StartResult r = StartRequest("127.0.0.1", port, "sim");
  server.join();
  platform::CloseSocket(listen_fd);
  EXPECT_EQ(r.token, 0u);
  EXPECT_EQ(r.cause, StartCause::kNoReply);
  EXPECT_EQ(r.error, ETIMEDOUT);
}

TEST_F(RexecClientTest, ACommandTextThatDoesNotFitIsRefusedNotCut) {
  CopyField(c_.project.name, "P1");
  // 230 characters of command line and the appended " localhost 2001 P1 U1" make 251: it fits.
  UnitDefinition fits = Unit("U1", 1, "sh -c \"sleep 30\" " + std::string(213, 'x'));
  ASSERT_EQ(CommandText(c_, fits).size(), 251u);
  const uint32_t token = RexecUnit(c_, fits);
  EXPECT_NE(token, 0u);
  KillUnit(c_, fits);

  UnitDefinition too_long = Unit("U1", 1, std::string(250, 'y'));
  TraceLogMark mark;
  EXPECT_EQ(RexecUnit(c_, too_long), 0u);
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].caption, "Rexec");
  EXPECT_NE(ui_.boxes[0].text.find("too long"), std::string::npos);
  EXPECT_EQ(mark.CountStartingWith("rexec("), 0);  // nothing was sent
}

TEST_F(RexecClientTest, ToolsCommandsGoThroughTheSheetsAndTheToolsUnit) {
  SetRexecDefaults(c_.tools_unit);
  // Cancel: nothing is sent and the tools unit stays as it was.
  DispatchCommand(c_, IDM_TOOLS_REXEC);
  ASSERT_EQ(ui_.rexec_sheets_shown.size(), 1u);
  EXPECT_EQ(ui_.rexec_sheets_shown[0].command_line, "calc.exe");
  EXPECT_EQ(ui_.rexec_sheets_shown[0].port, "1999");
  EXPECT_EQ(c_.tools_unit.process_handle, 0u);

  ui_.rexec_sheets.push_back(
      RexecSheetFields{"127.0.0.1", kLongLived, std::to_string(rexec_port_), "me", "pw"});
  DispatchCommand(c_, IDM_TOOLS_REXEC);
  const uint32_t token = c_.tools_unit.process_handle;
  ASSERT_NE(token, 0u);
  EXPECT_EQ(FieldText(c_.tools_unit.user), "me");

  // The Kill sheet opens with the host, port and token of the last start, the token in lower-case hex.
  DispatchCommand(c_, IDM_TOOLS_KILL);
  ASSERT_EQ(ui_.kill_sheets_shown.size(), 1u);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", token);
  EXPECT_EQ(ui_.kill_sheets_shown[0].pid, hex);
  EXPECT_EQ(ui_.kill_sheets_shown[0].port, std::to_string(rexec_port_));
  EXPECT_EQ(c_.tools_unit.process_handle, token);  // that was a Cancel

  ui_.kill_sheets.push_back(ui_.kill_sheets_shown[0]);
  DispatchCommand(c_, IDM_TOOLS_KILL);
  EXPECT_EQ(c_.tools_unit.process_handle, 0u);
}

class UnitRexecTest : public RexecClientTest {
 protected:
  void SetUp() override {
    RexecClientTest::SetUp();
    qs_port_ = testkit::FreePort();
    qs_ = StartQueueServer(qs_port_);
    ASSERT_NE(qs_, nullptr);
    SetProject(c_, "P1", qs_port_, {{"U1", 1}, {"U2", 2}});
    c_.project.units[0] = Unit("U1", 1, kLongLived);
    c_.project.units[1] = Unit("U2", 2, "zenthra-no-such-program");
    DispatchCommand(c_, IDM_PROJECT_REGISTER);
    ASSERT_TRUE(c_.queue.connected());
  }
  void TearDown() override {
    if (c_.project.units[0].process_handle != 0) KillUnit(c_, c_.project.units[0]);
  }

  uint16_t qs_port_ = 0;
  std::unique_ptr<testkit::ServerProcess> qs_;
};

TEST_F(UnitRexecTest, AStartedUnitIsAnnouncedWithItsToken) {
  c_.selected_unit = 0;
  TraceLogMark mark;
  DispatchCommand(c_, IDM_U_REXEC);
  EXPECT_TRUE(mark.Logged("REXEC:U1"));
  const uint32_t token = c_.project.units[0].process_handle;
  ASSERT_NE(token, 0u);
  // The server took the record of MSG_REXEC_TRY, token included, and reports it back START PENDING.
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[0].state == UNIT_START_PENDING; }));
  EXPECT_EQ(c_.project.units[0].process_handle, token);
  EXPECT_TRUE(ui_.boxes.empty());

  // The program never registers: the server's deadline passes and it clears the token.
  ASSERT_TRUE(PumpQueue(c_, ui_, 15000, [&] { return c_.project.units[0].state == UNIT_START_TIMEOUT; }));
  EXPECT_EQ(c_.project.units[0].process_handle, 0u);
  c_.project.units[0].process_handle = token;  // so that the test's end kills it
}

TEST_F(UnitRexecTest, AFailedStartIsReportedAsRexecFailed) {
  c_.selected_unit = 1;
  DispatchCommand(c_, IDM_U_REXEC);
  EXPECT_EQ(c_.project.units[1].state, UNIT_REXEC_FAILED);
  EXPECT_EQ(c_.project.units[1].highlighted, 1);  // selected on the map
  // The server adopted the state and reports it back.
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return ui_.CountCalls("RedrawUnit 1") > 1; }));
  EXPECT_EQ(c_.project.units[1].state, UNIT_REXEC_FAILED);
}

TEST_F(UnitRexecTest, AUnitAlreadyConnectedCanNotRunTwice) {
  UnitPeer running(qs_port_, "P1", "U1");
  ASSERT_TRUE(running.registered());
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[0].state == UNIT_STARTED; }));
  c_.selected_unit = 0;
  DispatchCommand(c_, IDM_U_REXEC);
  EXPECT_TRUE(ui_.Shown("Rexec", "Can not run twice."));
  EXPECT_EQ(ui_.boxes.back().icon, MsgIcon::kWarning);
  EXPECT_NE(c_.project.units[0].process_handle, 0u);  // the process was started and is not killed
}

TEST_F(UnitRexecTest, AProgramThatRegistersBeforeItsStartIsAnnouncedIsNoSecondRun) {
  // The unit registers while the console still shows it GHOST, as a quickly started program does.
  UnitPeer early(qs_port_, "P1", "U1");
  ASSERT_TRUE(early.registered());
  ASSERT_EQ(c_.project.units[0].state, UNIT_GHOST);
  c_.selected_unit = 0;
  TraceLogMark mark;
  DispatchCommand(c_, IDM_U_REXEC);
  EXPECT_FALSE(ui_.Shown("Rexec", "Can not run twice."));
  EXPECT_TRUE(mark.Logged("U1 registered before its start was announced"));
  EXPECT_EQ(c_.project.units[0].state, UNIT_STARTED);
  // The server keeps the start's token for the connected program, so Kill still reaches it.
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[0].process_handle != 0; }));
}

// The hub as the project names it (localhost) reaches no other machine: the start is refused before
// anything is sent, where it would otherwise end in START TIMEOUT with the cause only on that host.
TEST_F(UnitRexecTest, ALoopbackHubRefusesAUnitOnAnotherHost) {
  const struct {
    const char* host;
    const char* says;
  } cases[] = {{"192.0.2.7", "Unit U2 is to run on 192.0.2.7, "},
               {"ssh:192.0.2.8", "Unit U2 is to run on 192.0.2.8, "}};
  for (const auto& k : cases) {
    CopyField(c_.project.units[1].host, k.host);
    c_.project.units[1].state = UNIT_NO_SERVER;
    ui_.boxes.clear();
    c_.selected_unit = 1;
    DispatchCommand(c_, IDM_U_REXEC);
    EXPECT_EQ(c_.project.units[1].state, UNIT_REXEC_FAILED) << k.host;
    EXPECT_EQ(c_.project.units[1].process_handle, 0u);
    ASSERT_EQ(ui_.boxes.size(), 1u) << k.host;
    EXPECT_EQ(ui_.boxes[0].caption, "Rexec");
    EXPECT_EQ(ui_.boxes[0].icon, MsgIcon::kError);
    const std::string& text = ui_.boxes[0].text;
    EXPECT_EQ(text.rfind(k.says, 0), 0u) << text;
    EXPECT_NE(text.find("let them in with ZENTHRA_QS_ALLOW"), std::string::npos) << text;
  }
}

TEST_F(UnitRexecTest, KillFromTheUnitMenu) {
  c_.selected_unit = 0;
  DispatchCommand(c_, IDM_U_REXEC);
  ASSERT_NE(c_.project.units[0].process_handle, 0u);
  DispatchCommand(c_, IDM_U_KILL);
  EXPECT_EQ(c_.project.units[0].process_handle, 0u);
  EXPECT_GE(ui_.CountCalls("RedrawUnit 0"), 1);
  // Nothing selected: nothing happens.
  c_.selected_unit = -1;
  TraceLogMark mark;
  DispatchCommand(c_, IDM_U_KILL);
  DispatchCommand(c_, IDM_U_REXEC);
  EXPECT_TRUE(mark.lines().empty());
}

}  // namespace
