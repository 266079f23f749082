// What the queue server's state reports leave alone in the window (the user's selection), and the
// box a deadlock report brings.
#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "zn/core/commands.h"
#include "zn/core/unit_map.h"
#include "zn/core/zncore_testing.h"
#include "zn/zncon/console_app_testing.h"
#include "zn/zncon/console_servers_testing.h"
#include "zn/zncon/message_box.h"

using namespace common;
using namespace zn::core;
using namespace zn::zncon;

class StateReportsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY2(servers_.Start(), "the servers did not start"); }
  void cleanup() {
    app_.reset();
    if (QTest::currentTestFailed()) servers_.PrintLogs();
    servers_.Stop();
  }

  void theSelectionSurvivesReportsOfAnyUnit() {
    const std::string path = servers_.WriteProject("sel", {{"u1", 1, ""}, {"u2", 2, ""}});
    QVERIFY(app_.Start(path));
    Console& c = app_->console();
    app_->window().menuAction(IDM_PROJECT_REGISTER)->trigger();
    QVERIFY(c.queue.connected());
    SelectUnitNow(c, nullptr, 0);  // as a click on it does
    c.selected_unit = 0;

    // Another unit's program registers and then the selected one's: a report each.
    UnitPeer second(servers_.qs_port, "sel", "u2");
    QVERIFY(second.registered());
    QVERIFY(QTest::qWaitFor([&] { return c.project.units[1].state == UNIT_STARTED; }, 5000));
    UnitPeer first(servers_.qs_port, "sel", "u1");
    QVERIFY(first.registered());
    QVERIFY(QTest::qWaitFor([&] { return c.project.units[0].state == UNIT_STARTED; }, 5000));
    QCOMPARE(c.selected_unit, 0);
    QCOMPARE(c.project.units[0].highlighted, 1);
    QCOMPARE(c.project.units[1].highlighted, 0);
    // The Unit menu acts on the unit shown as selected: Delete removes it.
    app_->window().menuAction(IDM_EDIT_DELETE)->trigger();
    QCOMPARE(c.project.count, 1);
    QCOMPARE(std::string(c.project.units[0].name), std::string("u2"));
  }

  void aDeadlockIsShownInABoxNamingTheUnits() {
    const std::string path = servers_.WriteProject("dl", {{"u1", 1, ""}, {"u2", 2, ""}});
    QVERIFY(app_.Start(path));
    Console& c = app_->console();
    app_->window().menuAction(IDM_PROJECT_REGISTER)->trigger();
    QVERIFY(c.queue.connected());
    // The box is modal: it is read and closed from a timer while it runs.
    QStringList seen;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&seen] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (box == nullptr || box->objectName() != QLatin1String(kMessageBoxObjectName)) return;
      seen << box->windowTitle() + ": " + box->text();
      box->button(QMessageBox::Ok)->click();
    });
    closer.start(20);

    // Each waits for the other's packet.
    UnitPeer u1(servers_.qs_port, "dl", "u1");
    UnitPeer u2(servers_.qs_port, "dl", "u2");
    QVERIFY(u1.registered() && u2.registered());
    for (auto [unit, from] : {std::pair{&u1, u2.conid()}, std::pair{&u2, u1.conid()}}) {
      QVERIFY(unit->peer().Send(MSG_PACKET_REQUEST, from, QS_ADDRESS));
      auto wait = unit->NextMessage();
      QVERIFY(wait && wait->header.code == MSG_WAIT);
      QVERIFY(unit->peer().Send(MSG_ACK, unit->conid(), QS_ADDRESS));
    }
    QVERIFY(QTest::qWaitFor([&] { return !seen.isEmpty(); }, 10000));
    QCOMPARE(seen.size(), 1);
    QVERIFY2(
        seen[0].startsWith(
            "Deadlock: deadlock in project dl: u1 waits for a packet from u2; u2 waits for a packet from u1"),
        qPrintable(seen[0]));
  }

 private:
  ConsoleServers servers_;
  ConsoleAppFixture app_;
};

QTEST_MAIN(StateReportsTest)
#include "state_reports_test.moc"
