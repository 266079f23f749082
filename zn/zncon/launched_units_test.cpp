// A unit the console starts over ssh (a private sshd): what it prints and its end reach the trace
// window while the event loop runs, through the view's watch of the launchers, and Kill ends it.
#include <QTest>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "testkit/sshd_server.h"
#include "zn/core/command_ids.h"
#include "zn/core/commands.h"
#include "zn/core/rexec_client.h"
#include "zn/core/unit_launch.h"
#include "zn/core/unit_ops.h"
#include "zn/zncon/console_app_testing.h"

using namespace common;
using namespace zn::core;
using namespace zn::zncon;

namespace {

// Whether a stored trace line begins with text.
bool Logged(const char* text) {
  const TraceLogStore& log = TraceLogInstance();
  for (int i = 0; i < log.count(); ++i)
    if (std::strncmp(log.line(i), text, std::strlen(text)) == 0) return true;
  return false;
}

}  // namespace

class LaunchedUnitsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    if (const std::string why = testkit::SshdServer::SkipReason(); !why.empty()) QSKIP(why.c_str());
    sshd_ = std::make_unique<testkit::SshdServer>();
    QVERIFY2(sshd_->ok(), sshd_->error().c_str());
    setenv("ZENTHRA_SSH_CONFIG", sshd_->client_config().c_str(), 1);
    QVERIFY(app_.Start());
  }
  void cleanup() {
    app_.reset();
    sshd_.reset();
    unsetenv("ZENTHRA_SSH_CONFIG");
  }

  void outputAndEndGoToTheTraceWindowAndKillEndsTheUnit() {
    Console& c = app_->console();
    UnitInsert(c.project);
    UnitInsert(c.project);
    // With the hub's four arguments the talker's text is longer than a remote-execute server reads;
    // a launcher has no such limit.
    const std::string commands[] = {"/bin/sh -c \"echo said by $3 #" + std::string(200, 'x') + "\"",
                                    "/bin/sh -c \"exec sleep 300\""};
    const char* names[] = {"talker", "sleeper"};
    for (int i = 0; i < 2; ++i) {
      UnitDefinition& u = c.project.units[i];
      CopyField(u.name, names[i]);
      CopyField(u.host, "ssh:" + sshd_->host());
      u.port = sshd_->port();
      CopyField(u.user, sshd_->user());
      CopyField(u.command_line, commands[i]);
      c.selected_unit = i;
      DispatchCommand(c, IDM_U_REXEC);
      QVERIFY2(u.process_handle != 0, "the start over ssh failed");
    }
    // The hub's arguments follow the command line: $3 of the shell is the unit's name.
    QVERIFY(CommandText(c, c.project.units[0]).size() > kMaxCommandText);
    QTRY_VERIFY_WITH_TIMEOUT(Logged("[talker] said by talker"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(Logged("talker ended, exit code 0"), 20000);
    QCOMPARE(LaunchedRunning(c), size_t(1));

    c.selected_unit = 1;
    DispatchCommand(c, IDM_U_KILL);
    QCOMPARE(c.project.units[1].process_handle, 0u);
    // ssh's own status for a remote program killed, or SIGKILL's, whichever ends the client first.
    QTRY_VERIFY_WITH_TIMEOUT(Logged("sleeper ended, exit code "), 20000);
    QCOMPARE(LaunchedRunning(c), size_t(0));
  }

 private:
  std::unique_ptr<testkit::SshdServer> sshd_;
  ConsoleAppFixture app_;
};

QTEST_MAIN(LaunchedUnitsTest)
#include "launched_units_test.moc"
