// Opening another project while registered: the old project's link ends first, so nothing of it (its
// reports, names, command lines) lands in the new document or its file.
#include <QAction>
#include <QFileDialog>
#include <QLineEdit>
#include <QTest>
#include <csignal>
#include <fstream>
#include <sstream>

#include "common/fixed_text.h"
#include "zn/core/commands.h"
#include "zn/core/unit_map.h"
#include "zn/zncon/console_app_testing.h"
#include "zn/zncon/console_servers_testing.h"

using namespace common;
using namespace zn::core;
using namespace zn::zncon;

class ProjectSwitchTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { QVERIFY2(servers_.Start(), "the servers did not start"); }
  void cleanup() {
    app_.reset();
    if (QTest::currentTestFailed()) servers_.PrintLogs();
    servers_.Stop();
  }

  void openingAnotherProjectWhileRegisteredEndsTheOldLink() {
    const std::string a = servers_.WriteProject("a", {{"a1", 1, "zenthra-hello 1"}});
    const std::string b = servers_.WriteProject("b", {{"b1", 1, "zenthra-echo 1"}});
    QVERIFY(app_.Start(a));
    Console& c = app_->console();
    app_->window().menuAction(IDM_PROJECT_REGISTER)->trigger();
    QVERIFY(c.queue.connected());

    // The open chooser answered with b's file.
    QTimer chooser;
    chooser.setInterval(100);
    QObject::connect(&chooser, &QTimer::timeout, [&b] {
      if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
        if (!dialog->isVisible()) return;
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (name == nullptr) return;
        // The dialog fills the field itself once its folder is read; accept only when ours stayed.
        if (name->text() != QString::fromStdString(b)) {
          name->setText(QString::fromStdString(b));
          return;
        }
        static_cast<QDialog*>(dialog)->accept();
      }
    });
    chooser.start();
    app_->window().menuAction(IDM_FILE_OPEN)->trigger();
    chooser.stop();
    QCOMPARE(FieldText(c.project.name), std::string("b"));
    QVERIFY2(!c.queue.connected(), "the link of project a is still up");
    QCOMPARE(int(c.project.units[0].state), int(UNIT_NO_SERVER));

    // a's unit 1 runs now and reports; none of it reaches b's unit 1, nor b's file.
    SelectUnit(c, 0);
    {
      ConsoleAppFixture other;  // a second console attaches to project a and starts a1
      QVERIFY(other.Start(a));
      BoxAnswerer boxes;
      other->window().menuAction(IDM_PROJECT_REGISTER)->trigger();
      QVERIFY(other->console().queue.connected());
      SelectUnit(other->console(), 0);
      other->console().selected_unit = 0;
      other->window().menuAction(IDM_U_REXEC)->trigger();
      QVERIFY(
          QTest::qWaitFor([&] { return other->console().project.units[0].state == UNIT_COMPLETED; }, 10000));
      other->window().menuAction(IDM_U_BYE)->trigger();
      QVERIFY(QTest::qWaitFor([&] { return other->console().project.units[0].state == UNIT_GHOST; }, 5000));
      other->window().menuAction(IDM_PROJECT_DISCONNECT)->trigger();
    }
    QTest::qWait(100);
    QCOMPARE(FieldText(c.project.units[0].name), std::string("b1"));
    QCOMPARE(FieldText(c.project.units[0].command_line), std::string("zenthra-echo 1"));
    app_->window().menuAction(IDM_FILE_SAVE)->trigger();
    std::ifstream in(b);
    std::stringstream saved;
    saved << in.rdbuf();
    QVERIFY2(saved.str().find("a1") == std::string::npos, saved.str().c_str());
    QVERIFY2(saved.str().find("zenthra-echo 1") != std::string::npos, saved.str().c_str());
  }

 private:
  ConsoleServers servers_;
  ConsoleAppFixture app_;
};

QTEST_MAIN(ProjectSwitchTest)
#include "project_switch_test.moc"
