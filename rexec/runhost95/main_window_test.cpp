// runhost95's window on the offscreen platform: the title and tip its port gives, the state at start
// with and without a notification area, the menu and keys, Messages, Test, the icon's commands, the
// about box, the servings table and the end.
#include "rexec/runhost95/main_window.h"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>

#include "common/gui/placement.h"
#include "common/gui/tray_icon.h"
#include "common/trace_log.h"
#include "rexec/runhost95/about_box.h"
#include "rexec/runhost95/command_ids.h"
#include "rexec/runhost95/command_line.h"
#include "rexec/runhost95/serving_table.h"
#include "rexec/runhost95/tray_app.h"
#include "testkit/free_port.h"
#include "testkit/rexec_client.h"

using namespace common::gui;
using namespace common;
using namespace rexec::runhost95;

using rexec::runhost95::MainWindow;

namespace {

// The newest n lines of the log, oldest first.
QStringList LastLines(int n) {
  const TraceLogStore& log = TraceLogInstance();
  QStringList lines;
  for (int i = std::max(0, log.count() - n); i < log.count(); ++i) lines << QString::fromLatin1(log.line(i));
  return lines;
}

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() {
    window_ = nullptr;
    app_.reset();
  }

  void titleAndTipShowThePort_data() {
    QTest::addColumn<QString>("command_line");
    QTest::addColumn<int>("port");
    QTest::newRow("2000") << "2000" << 2000;
    QTest::newRow("none") << "" << 1999;
    QTest::newRow("0") << "0" << 1999;
    QTest::newRow("abc") << "abc" << 1999;
    QTest::newRow("67536") << "67536" << 2000;
  }
  void titleAndTipShowThePort() {
    QFETCH(QString, command_line);
    QFETCH(int, port);
    Make(rexec::runhost95::PortFromCommandLine(command_line.toStdString()), true);
    const QString title = QStringLiteral("Vorod Iverave (%1)").arg(port);
    QCOMPARE(window_->windowTitle(), title);
    QCOMPARE(window_->tray()->tip(), title);
    QCOMPARE(int(app_->server().port()), port);
  }

  void startsAsAnIconOnly() {
    Make(2000, true);
    QVERIFY(window_->isHidden());
    QVERIFY(!window_->visibleFlag());
    QVERIFY(window_->tray()->present());
    QVERIFY(window_->traceWindow() != nullptr);
    QVERIFY(window_->traceWindow()->isHidden());
    QVERIFY(!window_->messagesFlag());
    QVERIFY(!window_->menuAction(IDM_MESSAGES)->isChecked());
    QCOMPARE(window_->objectName(), QStringLiteral("REXEC_WINDOW_CLASS"));

    // Showing the window leaves the trace window hidden.
    window_->Command(IDM_SHOW);
    QVERIFY(QTest::qWaitForWindowExposed(window_));
    QVERIFY(window_->visibleFlag());
    QVERIFY(window_->traceWindow()->isHidden());
  }

  void withoutANotificationAreaTheWindowStaysShown() {
    Make(2000, false);
    QVERIFY(window_->isVisible());
    QVERIFY(window_->visibleFlag());
    QVERIFY(window_->tray()->present());
    QVERIFY(window_->traceWindow()->isHidden());
    QVERIFY(!window_->menuAction(IDM_MESSAGES)->isChecked());
    QVERIFY(LastLines(1).value(0).startsWith("no notification area"));
  }

  void menuBarAndKeysCarryTheirCommands() {
    Make(2000, true);
    QStringList menu;
    for (QAction* popup : window_->menuBar()->actions())
      for (QAction* item : popup->menu()->actions())
        menu << popup->text() + "|" + item->text() + "|" + QString::number(item->data().toInt());
    QCOMPARE(menu, QStringList({"&File|&Exit\tF10|40003", "View|&Messages\tCtrl+M|40001",
                                "&Tools|Add Icon|40002", "&Tools|&Test|40004", "Help|&About|40005"}));
    QStringList keys;
    for (QAction* key : window_->actions())
      keys << key->shortcut().toString() + "|" + QString::number(key->data().toInt());
    QCOMPARE(keys, QStringList({"Ctrl+M|40001", "Ctrl+T|40004", "F10|40003"}));
  }

  void messagesShowsAndHidesTheTraceWindow() {
    Make(2000, true);
    Show();
    QTest::keyClick(window_, Qt::Key_M, Qt::ControlModifier);
    QMdiSubWindow* trace = window_->traceWindow();
    QVERIFY(trace->isVisible());
    QVERIFY(window_->messagesFlag());
    QVERIFY(window_->menuAction(IDM_MESSAGES)->isChecked());
    // It stands at the right edge of the window's client area and spans its height.
    const QSize client = window_->area()->viewport()->size();
    QCOMPARE(trace->geometry(), QRect(client.width() - 404, 0, 400, client.height() - 4));
    QCOMPARE(trace->windowTitle(), QStringLiteral("Trace Window"));
    // The servings table gives the trace window its room while it is shown, and takes it back after.
    QCOMPARE(window_->servingsTable()->geometry(), QRect(0, 0, trace->geometry().left(), client.height()));

    window_->menuAction(IDM_MESSAGES)->trigger();
    QVERIFY(trace->isHidden());
    QVERIFY(!window_->messagesFlag());
    QVERIFY(!window_->menuAction(IDM_MESSAGES)->isChecked());
    QCOMPARE(window_->servingsTable()->geometry(), QRect(QPoint(0, 0), client));
  }

  void testLogsTheFourIconSizes() {
    Make(2000, true);
    Show();
    QTest::keyClick(window_, Qt::Key_T, Qt::ControlModifier);
    const int large = window_->style()->pixelMetric(QStyle::PM_LargeIconSize, nullptr, window_);
    const int small = window_->style()->pixelMetric(QStyle::PM_SmallIconSize, nullptr, window_);
    QCOMPARE(LastLines(4), QStringList({QStringLiteral("SM_CXICON   =%1").arg(large),
                                        QStringLiteral("SM_CYICON   =%1").arg(large),
                                        QStringLiteral("SM_CXSMICON =%1").arg(small),
                                        QStringLiteral("SM_CYSMICON =%1").arg(small)}));
  }

  void theIconShowsHidesAndEnds() {
    Make(2000, true);
    window_->tray()->Notify(QSystemTrayIcon::DoubleClick);
    QVERIFY(QTest::qWaitFor([&] { return window_->isVisible(); }, 2000));
    QVERIFY(window_->visibleFlag());
    window_->tray()->Notify(QSystemTrayIcon::DoubleClick);
    QVERIFY(QTest::qWaitFor([&] { return window_->isHidden(); }, 2000));
    QVERIFY(!window_->visibleFlag());

    // The popup's Exit ends the program and takes the icon down.
    QSignalSpy ended(window_, &MainWindow::ended);
    std::unique_ptr<QMenu> popup(window_->tray()->BuildMenu());
    const QList<QAction*> items = popup->actions();
    QCOMPARE(items.size(), 4);
    QVERIFY(items[0]->isChecked());  // "Hide": the window is hidden
    items[3]->trigger();
    QVERIFY(ended.wait(2000) || ended.count() == 1);
    QVERIFY(!window_->tray()->present());
  }

  void closingTheWindowEndsLikeExit() {
    Make(2000, true);
    Show();
    QSignalSpy ended(window_, &MainWindow::ended);
    window_->close();
    QCOMPARE(ended.count(), 1);
    QVERIFY(!window_->tray()->present());
    window_->Command(IDM_EXIT);  // already ending: said once
    QCOMPARE(ended.count(), 1);
  }

  // Real servings over loopback land in the table under the trace window; a password in a command
  // is in none of its cells.
  void servingsShowInTheTable() {
    const uint16_t port = testkit::FreePort();
    Make(port, true);
    QVERIFY(app_->StartListening());
    Show();
    for (const std::string& request :
         {testkit::RexecKillRequest(0x1234),
          testkit::RexecStartRequest("no-such-program-zenthra --password=hunter2")}) {
      auto exchange = std::async(std::launch::async, [=] {
        return testkit::RexecExchange("127.0.0.1", port, request, false, 5000);
      });
      QVERIFY(QTest::qWaitFor(
          [&] { return exchange.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }, 10000));
      QCOMPARE(testkit::DecodeRexecReply(exchange.get().reply), std::optional<uint32_t>(0));
    }
    rexec::runhost95::ServingTable* table = window_->servingsTable();
    QCOMPARE(table->geometry(), window_->area()->viewport()->rect());
    QVERIFY(table->isVisible());
    const QAbstractItemModel* model = table->model();
    QStringList header;
    for (int c = 0; c < model->columnCount(); ++c) header << model->headerData(c, Qt::Horizontal).toString();
    QCOMPARE(header, QStringList({"Time", "Peer", "Command", "Token", "End"}));
    QCOMPARE(model->rowCount(), 2);
    const auto cell = [&](int row, int column, int role = Qt::DisplayRole) {
      return model->index(row, column).data(role).toString();
    };
    QVERIFY2(cell(0, 1).startsWith("127.0.0.1:"), qPrintable(cell(0, 1)));
    QCOMPARE(QStringList({cell(0, 2), cell(0, 3), cell(0, 4)}),
             QStringList({"", "1234", "failed: no live process of this token"}));
    QCOMPARE(cell(1, 2), QStringLiteral("no-such-program-zenthra --password=***"));
    QVERIFY2(cell(1, 4).startsWith("failed: cannot start: "), qPrintable(cell(1, 4)));
    QVERIFY(QDateTime::fromString(cell(1, 0), "yyyy-MM-dd HH:mm:ss").isValid());
    for (int r = 0; r < model->rowCount(); ++r)
      for (int c = 0; c < model->columnCount(); ++c)
        for (int role : {int(Qt::DisplayRole), int(Qt::ToolTipRole)})
          QVERIFY(!cell(r, c, role).contains("hunter2"));
  }

  // New rows are followed while the newest is in view, and not once the user has scrolled back.
  void theTableFollowsUnlessScrolledBack() {
    Make(2000, true);
    Show();
    rexec::runhost95::ServingTable* table = window_->servingsTable();
    const auto add = [&](int n) {
      for (int i = 0; i < n; ++i) {
        rexec::ServingEvent event;
        event.peer_ip = "127.0.0.1";
        event.token = static_cast<uint32_t>(table->model()->rowCount() + 1);
        event.end = rexec::ServingEnd::kStarted;
        app_->servings().Served(event);
      }
    };
    const auto newest_shown = [&] {
      const QModelIndex last = table->model()->index(table->model()->rowCount() - 1, 0);
      return table->viewport()->rect().contains(table->visualRect(last));
    };
    add(100);
    QVERIFY(newest_shown());
    QScrollBar* bar = table->verticalScrollBar();
    bar->setValue(bar->minimum());
    add(1);
    QCOMPARE(bar->value(), bar->minimum());
    QVERIFY(!newest_shown());
    bar->setValue(bar->maximum());
    add(1);
    QVERIFY(newest_shown());
  }

  void aboutIsCentredOverTheWindow() {
    Make(2000, true);
    Show();
    window_->move(30, 40);
    QString title, first_line;
    QPoint at, centred;
    QTimer::singleShot(50, [&] {
      if (auto* box = qobject_cast<rexec::runhost95::AboutBox*>(QApplication::activeModalWidget())) {
        title = box->windowTitle();
        first_line = box->findChild<QLabel*>("aboutText")->text().section('\n', 0, 0);
        at = box->frameGeometry().topLeft();
        centred = CenteredTopLeft(window_->frameGeometry(), box->frameGeometry().size());
        QTest::mouseClick(box->findChild<QWidget*>("aboutOk"), Qt::LeftButton);
      }
    });
    window_->Command(IDM_ABOUT);
    QCOMPARE(title, QStringLiteral("Dialog"));
    QCOMPARE(first_line, QStringLiteral("Zezade Rudadir Ozorazu 95 1.1"));
    QCOMPARE(at, centred);
  }

 private:
  void Make(uint16_t port, bool notification_area) {
    app_ = std::make_unique<rexec::runhost95::TrayApp>(port, notification_area);
    window_ = &app_->window();
    app_->StartUp();
  }
  void Show() {
    window_->Command(IDM_SHOW);
    QVERIFY(QTest::qWaitForWindowActive(window_));
  }

  std::unique_ptr<rexec::runhost95::TrayApp> app_;
  MainWindow* window_ = nullptr;
};

QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
