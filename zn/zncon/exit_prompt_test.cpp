// File > Exit with units still running asks whether to end them, against the real servers and units:
// Yes ends them (BYE, and a kill for one the queue server cannot reach), No leaves them running and
// registered, Cancel keeps the console.
#include <dirent.h>
#include <sys/stat.h>

#include <QAction>
#include <QSignalSpy>
#include <QTest>
#include <csignal>
#include <cstring>
#include <fstream>

#include "common/fixed_text.h"
#include "testkit/raw_peer.h"
#include "zn/core/commands.h"
#include "zn/core/unit_map.h"
#include "zn/zncon/console_app_testing.h"
#include "zn/zncon/console_servers_testing.h"

using namespace common;
using namespace zn::core;
using namespace zn::zncon;

Q_DECLARE_METATYPE(QMessageBox::StandardButton)

namespace {

// The state the queue server holds for unit 1 of the project; nothing when it holds no such project.
std::optional<int> ServerState(uint16_t port, const std::string& project) {
  testkit::RawPeer peer(port);
  if (!peer.SendText(MSG_UPDATE_REQUEST, 0, 0, project)) return std::nullopt;
  auto count = peer.Recv();
  if (!count || count->header.code != MSG_UPDATE_REQUEST || count->header.len < 1 || count->payload[0] < 1)
    return std::nullopt;
  peer.Send(MSG_ACK);
  auto record = peer.Recv();
  if (!record || record->header.len < sizeof(UnitDefinition)) return std::nullopt;
  UnitDefinition u;
  std::memcpy(&u, record->payload, sizeof u);
  return u.state;
}

}  // namespace

class ExitPromptTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    if (!servers_.Start()) servers_.PrintLogs();
    QVERIFY2(servers_.qs && servers_.rexec && testkit::Accepts(servers_.qs_port),
             "the servers did not start");
  }
  void cleanup();
  void exitWithLiveUnitsAsks_data();
  void exitWithLiveUnitsAsks();

 private:
  // Every unit program of this test: the echo unit names the queue server's port, the slow one is
  // known by its argv[0].
  std::vector<pid_t> Units() const {
    std::vector<pid_t> all = testkit::ProcessesWithArgument(std::to_string(servers_.qs_port));
    for (pid_t pid : testkit::ProcessesWithArgument(SlowName())) all.push_back(pid);
    std::erase(all, servers_.qs->pid());
    return all;
  }
  std::string SlowName() const { return "zenthra-slow-" + std::to_string(servers_.qs_port); }

  ConsoleServers servers_;
  ConsoleAppFixture app_;
};

void ExitPromptTest::cleanup() {
  app_.reset();
  if (QTest::currentTestFailed()) servers_.PrintLogs();
  // What the test left running on purpose (No) or by failing is ended by its pid.
  for (pid_t pid : Units()) kill(pid, SIGKILL);
  servers_.Stop();
}

void ExitPromptTest::exitWithLiveUnitsAsks_data() {
  QTest::addColumn<QMessageBox::StandardButton>("answer");
  QTest::newRow("Yes ends them") << QMessageBox::Yes;
  QTest::newRow("No leaves them registered") << QMessageBox::No;
  QTest::newRow("Cancel keeps the console") << QMessageBox::Cancel;
}

void ExitPromptTest::exitWithLiveUnitsAsks() {
  QFETCH(QMessageBox::StandardButton, answer);
  // A program that never registers: the queue server cannot tell it BYE, only its token ends it.
  const std::string slow = servers_.dir + "/slow.sh";
  std::ofstream(slow) << "#!/bin/bash\nexec -a " << SlowName() << " sleep 60\n";
  QCOMPARE(chmod(slow.c_str(), 0755), 0);
  const std::string path = servers_.WriteProject("ex", {{"e1", 1, "zenthra-echo 1"}, {"s1", 2, slow}});
  QVERIFY(app_.Start(path));
  Console& c = app_->console();
  app_->window().menuAction(IDM_PROJECT_REGISTER)->trigger();
  QVERIFY(c.queue.connected());
  for (int i = 0; i < 2; ++i) {
    SelectUnit(c, i);
    c.selected_unit = i;
    app_->window().menuAction(IDM_U_REXEC)->trigger();
    QVERIFY2(c.project.units[i].process_handle != 0, FieldText(c.project.units[i].name).c_str());
  }
  // The two reports come in the order the queue server met the unit's input and the second start.
  QVERIFY(QTest::qWaitFor(
      [&] {
        return c.project.units[0].state == UNIT_SCANF && c.project.units[1].state == UNIT_START_PENDING;
      },
      10000));
  QVERIFY(QTest::qWaitFor([&] { return Units().size() == 2; }, 5000));

  QSignalSpy ended(&app_->window(), &MainWindow::ended);
  {
    BoxAnswerer boxes([answer](const QString& text) {
      return text.contains("still running") ? answer : QMessageBox::NoButton;
    });
    app_->window().menuAction(IDM_EXIT)->trigger();
    QCOMPARE(boxes.texts().size(), 1);
    QCOMPARE(boxes.texts()[0],
             "Project ex has 2 units still running on ZUZI (localhost:" + QString::number(servers_.qs_port) +
                 "): e1, s1.\nWould you like to end them before you leave?\nNo leaves them "
                 "running and registered.");
  }
  if (answer == QMessageBox::Cancel) {
    QVERIFY(!ended.wait(300));
    QVERIFY(c.queue.connected());
    QVERIFY(app_->window().isVisible());
    QCOMPARE(Units().size(), size_t{2});
    return;
  }
  QVERIFY(ended.wait(5000) || ended.count() == 1);
  QVERIFY(!c.queue.connected());
  if (answer == QMessageBox::Yes) {
    QCOMPARE(c.units_left, 0);
    QVERIFY2(QTest::qWaitFor([&] { return Units().empty(); }, 10000), "a unit outlived Yes");
  } else {
    QCOMPARE(c.units_left, 2);
    QTest::qWait(300);
    QCOMPARE(Units().size(), size_t{2});
    QCOMPARE(ServerState(servers_.qs_port, "ex"), std::optional<int>(UNIT_SCANF));
  }
}

QTEST_MAIN(ExitPromptTest)
#include "exit_prompt_test.moc"
