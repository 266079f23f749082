// What the console offers beside its menus: the status bar, the unit list and the units' tooltips.
#include <QFile>
#include <QHelpEvent>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

#include "common/fixed_text.h"
#include "common/gui/screen_window.h"
#include "testkit/free_port.h"
#include "zn/core/commands.h"
#include "zn/core/file_commands.h"
#include "zn/core/unit_screens.h"
#include "zn/zncon/console_app_testing.h"
#include "zn/zncon/console_servers_testing.h"
#include "zn/zncon/console_view.h"
#include "zn/zncon/main_window.h"
#include "zn/zncon/unit_list_dock.h"
#include "zn/zncon/unit_map_view.h"

using namespace common::gui;
using namespace common;
using namespace zn::core;
using namespace zn::zncon;

class ConveniencesTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    // The recent projects are the user's settings: these tests keep theirs apart.
    QVERIFY(config_.isValid());
    qputenv("XDG_CONFIG_HOME", config_.path().toLocal8Bit());
  }

  void init() { QVERIFY(app_.Start()); }
  void cleanup() { app_.reset(); }

  void statusBarShowsTheLinkTheCountsAndTheLastProblem() {
    Console& c = app_->console();
    AddUnit("alpha", 100, 100, UNIT_NO_SERVER);
    AddUnit("beta", 250, 100, UNIT_GHOST);
    AddUnit("gamma", 400, 100, UNIT_GHOST);
    c.project.server_port = testkit::FreePort();  // nothing listens: registering fails with an error box
    MainWindow& w = app_->window();
    w.RefreshStatus();
    QCOMPARE(w.countsLabel()->text(), QString("1 NO ZUZI, 2 GHOST"));
    QCOMPARE(w.connectionLabel()->text(),
             QString("hub localhost:%1, not registered").arg(c.project.server_port));
    BoxAnswerer boxes;
    w.Command(IDM_PROJECT_REGISTER);
    QCOMPARE(boxes.texts().size(), 1);
    // The box is gone; what it said is still there to read.
    QVERIFY2(w.statusBar()->currentMessage().startsWith("Register Project: Can not establish connection"),
             qPrintable(w.statusBar()->currentMessage()));
  }

  void unitListRowSelectsTheUnitAndDoubleClickOpensItsScreen() {
    Console& c = app_->console();
    AddUnit("alpha", 100, 100, UNIT_NO_SERVER);
    AddUnit("beta", 250, 100, UNIT_NO_SERVER);
    c.project.units[0].unit_id = 9;  // the list sorts by ID, not by place in the table
    c.project.units[1].unit_id = 3;
    UnitListDock* list = app_->window().unitList();
    QVERIFY(list->isHidden());  // until View > Unit List
    for (QAction* item : app_->window().menuBar()->actions().at(2)->menu()->actions())
      if (item->text() == "&Unit List") item->trigger();
    QVERIFY(list->isVisible());
    QTableWidget* table = list->table();
    table->sortItems(1, Qt::AscendingOrder);
    list->Refresh();
    QCOMPARE(table->rowCount(), 2);
    QCOMPARE(table->item(0, 0)->text(), QString("beta"));
    QCOMPARE(table->item(1, 0)->text(), QString("alpha"));
    table->selectRow(1);
    QCOMPARE(c.selected_unit, 0);
    // The map's selection shows in the list, and survives the list's own refresh.
    list->Refresh();
    QCOMPARE(table->selectedItems().first()->row(), 1);
    const QRect cell = table->visualItemRect(table->item(0, 0));
    // An item view takes a double click as the second click of a pair.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QTest::mouseDClick(table->viewport(), Qt::LeftButton, {}, cell.center());
    QCOMPARE(c.selected_unit, 1);
    QVERIFY(c.screens[1].window != 0);
  }

  void tooltipOfAUnitTellsHostCommandAndState() {
    Console& c = app_->console();
    AddUnit("alpha", 100, 100, UNIT_SCANF);
    CopyField(c.project.units[0].command_line, "echo --twice");
    QWidget* viewport = app_->window().map()->viewport();
    QHelpEvent over(QEvent::ToolTip, QPoint(100, 100), viewport->mapToGlobal(QPoint(100, 100)));
    QCoreApplication::sendEvent(viewport, &over);
    QTRY_VERIFY(QToolTip::isVisible());
    QVERIFY2(QToolTip::text().contains("command: echo --twice") && QToolTip::text().contains("state: SCANF"),
             qPrintable(QToolTip::text()));
    QVERIFY(!QToolTip::text().contains("last exit"));
    // A program the console started itself ended: its tooltip tells how.
    app_->view().LaunchedUnitEnded(0, "alpha", 3);
    QToolTip::hideText();
    QCoreApplication::sendEvent(viewport, &over);
    QTRY_VERIFY2(QToolTip::text().endsWith("last exit: exit code 3"), qPrintable(QToolTip::text()));
    QHelpEvent empty(QEvent::ToolTip, QPoint(600, 400), viewport->mapToGlobal(QPoint(600, 400)));
    QCoreApplication::sendEvent(viewport, &empty);
    QTRY_VERIFY(!QToolTip::isVisible());
  }

  void projectMenuEndsWithTheAllUnitsItemsThatAct() {
    Console& c = app_->console();
    MainWindow& w = app_->window();
    QMenu* project = qobject_cast<QMenu*>(w.menuAction(IDM_PROJECT_REFRESH)->parent());
    QVERIFY(project != nullptr);
    QStringList texts;
    for (QAction* a : project->actions()) texts << a->text();
    QCOMPARE(texts.mid(0, 5), (QStringList{"&Register\tF7", "&Disconnect\tF8", "Unregister\tF9", "&Settings",
                                           "&Refresh\tF5"}));
    QCOMPARE(texts.mid(6), (QStringList{"Start All Units", "Stop All", "Bye All"}));

    AddUnit("alpha", 100, 100, UNIT_NO_SERVER);
    CopyField(c.project.units[0].host, "127.0.0.1");
    c.project.units[0].port = testkit::FreePort();  // no remote-execute server there: the start fails
    BoxAnswerer boxes;
    w.menuAction(IDM_PROJECT_STOP_ALL)->trigger();
    QCOMPARE(w.statusBar()->currentMessage(), QString("Not registered: no unit can be told"));
    w.menuAction(IDM_PROJECT_START_ALL)->trigger();
    QCOMPARE(w.statusBar()->currentMessage(), QString("Started 0 of 1 unit, 1 failed"));
    QCOMPARE(int(c.project.units[0].state), int(UNIT_REXEC_FAILED));
  }

  void aScreenKeepsWhatScrolledOffAlsoWhileClosed() {
    Console& c = app_->console();
    AddUnit("talker", 100, 100, UNIT_RUNNING);
    UnitScreenEnsure(c, 0);
    for (int i = 0; i < 1030; ++i) PrintedTextAppend(c, 0, ("line " + std::to_string(i) + "\n").c_str());
    // Printed with no window open; the window shows the history then.
    QCOMPARE(app_->view().History(0).rows().size(), size_t{1000});
    QCOMPARE(QString::fromStdString(app_->view().History(0).rows().back()), QString("line 1005"));
    c.selected_unit = 0;
    app_->window().Command(IDM_U_VIEW);
    auto* screen = qobject_cast<ScreenView*>(app_->view().ScreenWindow(c.screens[0].window)->widget());
    QVERIFY(screen != nullptr);
    screen->scrollBack(5000);
    QCOMPARE(screen->scrolledBack(), 1000);
  }

  void recentProjectsOpenNewestFirst() {
    Console& c = app_->console();
    MainWindow& w = app_->window();
    QStringList paths;
    for (const char* name : {"one", "two"}) {
      const QString path = config_.filePath(QString(name) + ".txt");
      QFile file(path);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(
          QString("%1 0 0 0 localhost 2001 guest 00 \"\"\r\nU1 1 100 100 localhost 1999 guest 00 \"\"\r\n")
              .arg(name)
              .toLatin1());
      file.close();
      paths << path;
      QCOMPARE(ProjectOpenPath(c, path.toStdString()), 1);
      w.RefreshStatus();
    }
    emit w.recentMenu()->aboutToShow();
    const QList<QAction*> items = w.recentMenu()->actions();
    QVERIFY(items.size() >= 2);
    QVERIFY(items[0]->text().endsWith(paths[1]));
    QVERIFY(items[1]->text().endsWith(paths[0]));
    items[1]->trigger();
    QCOMPARE(QString(c.project.path), paths[0]);
    QCOMPARE(QString(c.project.name), QString("one"));
    // The list survives the console: a new one reads it back.
    QVERIFY(app_.Start());
    emit app_->window().recentMenu()->aboutToShow();
    QVERIFY(app_->window().recentMenu()->actions().first()->text().endsWith(paths[0]));
  }

 private:
  void AddUnit(const std::string& name, int x, int y, int state) { app_.AddUnit(name, x, y, state); }

  QTemporaryDir config_;
  ConsoleAppFixture app_;
};

QTEST_MAIN(ConveniencesTest)
#include "conveniences_test.moc"
