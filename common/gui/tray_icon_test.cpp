// The tray icon's tip, its double click and its popup menu, with the host's commands of the console.
#include "common/gui/tray_icon.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "common/gui/gui_test_support.h"

using namespace common::gui;

namespace {

constexpr TrayCommands kConsole{40012, 40015, 40002};

}  // namespace

class TrayIconTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    posted_.clear();
    visible_ = true;
    tray_ = std::make_unique<TrayIcon>(
        kConsole, [this](int command) { posted_.push_back(command); }, [this] { return visible_; });
  }

  void cleanup() { tray_.reset(); }

  void tipIsCutTo63CharactersOnAddAndOnSet() {
    const std::string seventy(70, 't');
    QCOMPARE(tray_->SetTip(seventy), 0);  // no icon yet: nothing happens
    QVERIFY(!tray_->present());
    QVERIFY(tray_->tip().isEmpty());

    QCOMPARE(tray_->Add(QIcon(), &seventy), 1);
    QVERIFY(tray_->present());
    QCOMPARE(tray_->tip(), QString(63, 't'));
    QCOMPARE(tray_->SetTip(std::string(70, 's')), 1);
    QCOMPARE(tray_->tip(), QString(63, 's'));
    QCOMPARE(tray_->SetTip("ZTRCon((untitled))"), 1);
    QCOMPARE(tray_->tip(), QStringLiteral("ZTRCon((untitled))"));

    QCOMPARE(tray_->Delete(), 1);
    QVERIFY(!tray_->present());
    QCOMPARE(tray_->SetTip("late"), 0);
    QCOMPARE(tray_->tip(), QStringLiteral("ZTRCon((untitled))"));

    QCOMPARE(tray_->Add(QIcon(), nullptr), 1);
    QVERIFY(tray_->tip().isEmpty());
  }

  void doubleClickPostsHideOrShowByVisibility() {
    tray_->Notify(QSystemTrayIcon::DoubleClick);
    QVERIFY(posted_.empty());  // posted, not called from inside the notification
    QCoreApplication::processEvents();
    QCOMPARE(posted_, std::vector<int>{40012});
    visible_ = false;
    tray_->Notify(QSystemTrayIcon::DoubleClick);
    QCoreApplication::processEvents();
    QCOMPARE(posted_, (std::vector<int>{40012, 40015}));
  }

  void menuChecksTheCurrentStateAndPostsItsItems() {
    for (const bool visible : {true, false}) {
      visible_ = visible;
      std::unique_ptr<QMenu> menu(tray_->BuildMenu());
      const QList<QAction*> items = menu->actions();
      QCOMPARE(items.size(), 4);
      QCOMPARE(items[0]->text(), QStringLiteral("Hide"));
      QCOMPARE(items[1]->text(), QStringLiteral("Show"));
      QVERIFY(items[2]->isSeparator());
      QCOMPARE(items[3]->text(), QStringLiteral("Exit"));
      QCOMPARE(items[0]->isChecked(), !visible);
      QCOMPARE(items[1]->isChecked(), visible);
      QVERIFY(!items[3]->isChecked());
    }
    std::unique_ptr<QMenu> menu(tray_->BuildMenu());
    for (int i : {3, 1, 0}) menu->actions()[i]->trigger();
    QVERIFY(posted_.empty());
    QCoreApplication::processEvents();
    QCOMPARE(posted_, (std::vector<int>{40002, 40015, 40012}));
  }

  void contextRequestPopsUpTheMenu() {
    tray_->Notify(QSystemTrayIcon::Context);
    auto* popup = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    QVERIFY(popup != nullptr);
    QCOMPARE(popup->actions().size(), 4);
    popup->actions()[3]->trigger();
    popup->close();
    QCoreApplication::processEvents();
    QCOMPARE(posted_, std::vector<int>{40002});
  }

  void otherActivationsDoNothing() {
    for (auto reason : {QSystemTrayIcon::Trigger, QSystemTrayIcon::MiddleClick, QSystemTrayIcon::Unknown})
      tray_->Notify(reason);
    QCoreApplication::processEvents();
    QVERIFY(posted_.empty());
    QVERIFY(QApplication::activePopupWidget() == nullptr);
  }

 private:
  std::unique_ptr<TrayIcon> tray_;
  std::vector<int> posted_;
  bool visible_ = true;
};

int RunTrayIconTests(int argc, char** argv) {
  TrayIconTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "tray_icon_test.moc"
