// The console's main window on the offscreen platform: its state at start-up, the menu bar and the
// keys, the trace window toggle, the diagnostic counters, and where keys go when a screen has the focus.
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMessageBox>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <cstring>

#include "common/gui/screen_window.h"
#include "common/gui/tray_icon.h"
#include "common/trace_log.h"
#include "zn/core/commands.h"
#include "zn/zncon/console_app_testing.h"
#include "zn/zncon/unit_map_view.h"

using namespace common::gui;
using namespace common;
using namespace zn::core;
using namespace zn::zncon;

namespace {

// How many stored trace lines read exactly `line`.
int Logged(const char* line) {
  const TraceLogStore& log = TraceLogInstance();
  int n = 0;
  for (int i = 0; i < log.count(); ++i) n += std::strcmp(log.line(i), line) == 0;
  return n;
}

// How many keys the console sent (or, with no hub, would have sent) to a unit.
int SentKeys() {
  const TraceLogStore& log = TraceLogInstance();
  int n = 0;
  for (int i = 0; i < log.count(); ++i) n += std::strncmp(log.line(i), "sent to ZUZI ", 13) == 0;
  return n;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(app_.Start());
    QVERIFY(app_.Activate());
  }
  void cleanup() { app_.reset(); }

  void startsUntitledWithTheTraceWindowHidden() {
    MainWindow& w = app_->window();
    QCOMPARE(w.windowTitle(), QString("Zenthra Console - (untitled)"));
    QCOMPARE(w.objectName(), QString("ZTRConsole"));
    QVERIFY(w.traceWindow() != nullptr);
    QVERIFY(w.traceWindow()->isHidden());
    QVERIFY(!w.menuAction(IDM_VIEW_TRACE)->isChecked());
    QVERIFY(w.tray()->present());
    QCOMPARE(w.tray()->tip(), QString("ZTRCon((untitled))"));
    const Console& c = app_->console();
    QCOMPARE(QString(c.project.name), QString("NONAME"));
    QCOMPARE(QString(c.project.server_host), QString("localhost"));
    QCOMPARE(int(c.project.server_port), 2001);
    QCOMPARE(c.project.count, 0);
    QCOMPARE(c.selected_unit, -1);
  }

  void menuBarHoldsEveryItemWithItsCommand() {
    struct Item {
      const char* popup;
      const char* text;
      int command;
    };
    const Item expected[] = {
        {"&File", "&New\tCtrl+N", 40009},
        {"&File", "&Open\tCtrl+O", 40004},
        {"&File", "&Close", 40008},
        {"&File", "&Save\tCtrl+S", 40006},
        {"&File", "Save &As...", 40007},
        {"&File", "E&xit\tF10", 40002},
        {"&File", "", 0},  // added after the items
        {"&File", "Recent &Projects", 0},
        {"&File", "", 0},
        {"&File", "&Export timeline...", 40045},
        {"&Edit", "&Insert\tInsert", 40023},
        {"&Edit", "&Delete\tDel", 40025},
        {"&Edit", "&Next\tTab", 40029},
        {"&View", "&Hide", 40012},
        {"&View", "&Refresh", 40022},
        {"&View", "&Trace Window\tCtrl+M", 40031},
        {"&View", "", 0},  // added after the items: the unit list's switch
        {"&View", "&Unit List", 0},
        {"&View", "T&imeline", 40044},
        {"&Unit", "Run", 40019},
        {"&Unit", "Stop", 40018},
        {"&Unit", "Pause", 40020},
        {"&Unit", "Bye", 40038},
        {"&Unit", "", 0},
        {"&Unit", "&Rexec", 40036},
        {"&Unit", "&Kill", 40037},
        {"&Unit", "", 0},
        {"&Unit", "&Properties", 40021},
        {"&Unit", "&View screen ", 40040},
        {"&Project", "&Register\tF7", 40027},
        {"&Project", "&Disconnect\tF8", 40032},
        {"&Project", "Unregister\tF9", 40028},
        {"&Project", "&Settings", 40026},
        {"&Project", "&Refresh\tF5", 40033},
        {"&Project", "", 0},
        {"&Project", "Start All Units", 40041},
        {"&Project", "Stop All", 40042},
        {"&Project", "Bye All", 40043},
        {"&Tools", "AddIcon", 40010},
        {"&Tools", "DelIcon", 40011},
        {"&Tools", "&Rexec", 40013},
        {"&Tools", "&Kill", 40014},
        {"&Tools", "Test", 40016},
        {"&Help", "About", 40001},
    };
    QStringList got;
    for (QAction* popup : app_->window().menuBar()->actions())
      for (QAction* item : popup->menu()->actions())
        got << popup->text() + "|" + item->text() + "|" + QString::number(item->data().toInt());
    QStringList want;
    for (const Item& item : expected)
      want << QString("%1|%2|%3").arg(item.popup, item.text).arg(item.command);
    QCOMPARE(got, want);
  }

  void acceleratorsAreShortcutsOfTheMap() {
    const std::pair<const char*, int> expected[] = {
        {"Alt+?", 40001},  {"Ctrl+M", 40031}, {"Ctrl+N", 40009}, {"Ctrl+O", 40004}, {"Ctrl+S", 40006},
        {"Ctrl+T", 40016}, {"Del", 40025},    {"F10", 40002},    {"F5", 40033},     {"F7", 40027},
        {"F8", 40032},     {"F9", 40028},     {"Ins", 40023},    {"Tab", 40029},    {"Alt+\\", 40001},
    };
    const QList<QAction*> keys = app_->window().map()->actions();
    QCOMPARE(keys.size(), int(std::size(expected)));
    for (size_t i = 0; i < std::size(expected); ++i) {
      QCOMPARE(keys[int(i)]->shortcut(), QKeySequence(QString::fromLatin1(expected[i].first)));
      QCOMPARE(keys[int(i)]->data().toInt(), expected[i].second);
      QCOMPARE(keys[int(i)]->shortcutContext(), Qt::WidgetShortcut);
    }
  }

  void ctrlMShowsThenHidesTheTraceWindow() {
    MainWindow& w = app_->window();
    QTest::keyClick(w.map(), Qt::Key_M, Qt::ControlModifier);
    QVERIFY(w.traceWindow()->isVisible());
    QVERIFY(w.menuAction(IDM_VIEW_TRACE)->isChecked());
    QTest::keyClick(w.map(), Qt::Key_M, Qt::ControlModifier);
    QVERIFY(w.traceWindow()->isHidden());
    QVERIFY(!w.menuAction(IDM_VIEW_TRACE)->isChecked());
    // The menu item does the same as the key, and its mark follows the window.
    w.menuAction(IDM_VIEW_TRACE)->trigger();
    QVERIFY(w.traceWindow()->isVisible());
    QVERIFY(w.menuAction(IDM_VIEW_TRACE)->isChecked());
  }

  void testCountsAndTypedCharactersAreLogged() {
    const int before0 = Logged("test...0");
    for (int i = 0; i < 3; ++i) QTest::keyClick(app_->window().map(), Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(Logged("test...0"), before0 + 1);
    QVERIFY(Logged("test...1") >= 1);
    QVERIFY(Logged("test...2") >= 1);
    QCOMPARE(app_->console().test_counter, 3);
    QTest::keyClicks(app_->window().map(), "ab");
    QCOMPARE(app_->console().keystroke_counter, 2);
    QVERIFY(Logged("KEYSTROKE:001") >= 1);
    QVERIFY(Logged("KEYSTROKE:002") >= 1);
  }

  void keysTypedIntoAScreenGoToTheScreen() {
    Console& c = app_->console();
    app_->window().Command(IDM_EDIT_INSERT);
    app_->window().Command(IDM_EDIT_INSERT);
    QTest::keyClick(app_->window().map(), Qt::Key_Tab);
    QCOMPARE(c.selected_unit, 0);
    app_->window().Command(IDM_U_VIEW);  // before registration: a blank screen
    QMdiSubWindow* screen = app_->view().ScreenWindow(c.screens[0].window);
    QVERIFY(screen != nullptr);
    QWidget* view = screen->widget();
    view->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return view->hasFocus(); }, 2000));
    const int keys = c.keystroke_counter;
    c.project.units[0].state = UNIT_SCANF;  // a unit waiting for keys (no hub: the key is only logged)
    const int sent = SentKeys();
    // Tab, Ctrl+M, Ctrl+S and Ctrl+T in the screen are neither Edit > Next, the trace toggle or a save,
    // nor characters for the unit (Ctrl+M would arrive as the Enter that submits its line).
    QTest::keyClick(view, Qt::Key_Tab);
    QTest::keyClick(view, Qt::Key_M, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_S, Qt::ControlModifier);
    QTest::keyClick(view, Qt::Key_T, Qt::ControlModifier);
    QCOMPARE(c.selected_unit, 0);
    QVERIFY(app_->window().traceWindow()->isHidden());
    QCOMPARE(c.keystroke_counter, keys);
    QCOMPARE(SentKeys(), sent);
    // Enter and ordinary characters still go to the unit.
    QTest::keyClick(view, Qt::Key_A);
    QTest::keyClick(view, Qt::Key_Return);
    QCOMPARE(SentKeys(), sent + 2);
  }

  // Alt+letter opens a menu; Esc closes it and gives the map its keys back at once, F10 included.
  void escapeFromAMenuGivesTheKeyboardBackToTheMap() {
    Console& c = app_->console();
    QWidget* map = app_->window().map();
    map->setFocus();
    QVERIFY(QTest::qWaitFor([&] { return map->hasFocus(); }, 2000));
    QTest::keyClick(&app_->window(), Qt::Key_E, Qt::AltModifier);
    QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() != nullptr; }, 2000));
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Escape);
    QVERIFY(QTest::qWaitFor([] { return QApplication::activePopupWidget() == nullptr; }, 2000));
    // The offscreen platform leaves the closed popup active where a window manager gives the
    // activation back to the main window.
    app_->window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&app_->window()));
    QVERIFY(QTest::qWaitFor([&] { return map->hasFocus(); }, 2000));
    QCOMPARE(app_->window().menuBar()->activeAction(), nullptr);
    // The map's keys work again: Insert adds a unit.
    const int units = c.project.count;
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Insert);
    QCOMPARE(c.project.count, units + 1);
  }

  void f10EndsTheConsoleAlsoWhileTheMenuBarHoldsTheKeyboard() {
    QMenuBar* bar = app_->window().menuBar();
    bar->setFocus(Qt::MenuBarFocusReason);
    QVERIFY(QTest::qWaitFor([&] { return bar->hasFocus(); }, 2000));
    QSignalSpy ended(&app_->window(), &MainWindow::ended);
    QTest::keyClick(bar, Qt::Key_F10);
    QVERIFY(ended.wait(2000) || ended.count() == 1);
  }

  void defaultWindowFitsItsScreen() {
    MainWindow& w = app_->window();
    const QRect room = w.screen()->availableGeometry();
    QVERIFY2(
        w.width() <= room.width() && w.height() <= room.height(),
        qPrintable(
            QString("%1x%2 in %3x%4").arg(w.width()).arg(w.height()).arg(room.width()).arg(room.height())));
  }

  void traceWindowKeepsToTheRightEdgeAtEveryResize() {
    MainWindow& w = app_->window();
    w.Command(IDM_VIEW_TRACE);
    for (const QSize size : {QSize(640, 480), QSize(780, 560), QSize(700, 420)}) {
      w.resize(size);
      const QSize client = w.map()->viewport()->size();
      QTRY_COMPARE(w.traceWindow()->geometry(), QRect(client.width() - 404, 0, 400, client.height() - 4));
    }
  }

  void altQuestionMarkOpensAbout() {
    bool seen = false;
    ModalDriver driver;
    driver.Then(AnyModal(), [&seen](QWidget* modal) {
      seen = modal->windowTitle() == "ZTR Console";
      modal->close();
    });
    driver.Start();
    QTest::keyClick(app_->window().map(), '?', Qt::AltModifier);
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
    QVERIFY(seen);
  }

  void hiddenWindowComesBackFromTheTray() {
    MainWindow& w = app_->window();
    w.Command(IDM_VIEW_HIDE);
    QVERIFY(!app_->console().shown);
    // Without a notification area the window is minimised rather than hidden, so it can come back.
    QVERIFY(w.tray()->Available() ? w.isHidden() : w.isMinimized());
    w.tray()->Notify(QSystemTrayIcon::DoubleClick);
    QVERIFY(QTest::qWaitFor([&] { return app_->console().shown; }, 2000));
    QVERIFY(w.isVisible() && !w.isMinimized());
  }

  void hideWithoutAnIconMinimises() {
    // Where the desktop has a notification area, Hide hides only while the icon is up to bring the
    // window back; after DelIcon it minimises.
    TrayIcon::ClaimAreaForTests(true);
    MainWindow& w = app_->window();
    w.Command(IDM_TOOLS_DELICON);
    w.Command(IDM_VIEW_HIDE);
    const bool hidden = w.isHidden();
    const bool minimised = w.isMinimized();
    w.Command(IDM_VIEW_SHOW);
    TrayIcon::ClaimAreaForTests(false);
    QVERIFY(!hidden);
    QVERIFY(minimised);
  }

  void cancelInTheSavePromptKeepsTheConsole() {
    app_->window().Command(IDM_EDIT_INSERT);  // the project has changes now
    QVERIFY(app_->console().project.dirty);
    QSignalSpy ended(&app_->window(), &MainWindow::ended);
    QString asked;
    ModalDriver driver;
    driver.Then(Box(), [&asked](QWidget* w) {
      auto* box = static_cast<QMessageBox*>(w);
      asked = box->text();
      box->reject();  // Cancel
    });
    driver.Start();
    QTest::keyClick(app_->window().map(), Qt::Key_F10);
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
    QCOMPARE(asked, QString("Save current changes in untitled?"));
    // An end would be on its way as a queued signal: the events posted meanwhile have all been seen.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(ended.count(), 0);
    QVERIFY(app_->window().isVisible());
    QVERIFY(app_->window().tray()->present());
    app_->console().project.dirty = 0;
  }

  void closeWithoutChangesEnds() {
    QSignalSpy ended(&app_->window(), &MainWindow::ended);
    QTest::keyClick(app_->window().map(), Qt::Key_F10);
    QVERIFY(ended.wait(2000) || ended.count() == 1);
    QVERIFY(!app_->window().tray()->present());
  }

 private:
  ConsoleAppFixture app_;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
