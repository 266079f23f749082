// The console's dialogs on the offscreen platform: what the sheets show, that a value the core would
// refuse keeps a sheet open on its page with what was typed, Help, the message boxes' answers, and
// that every dialog stands centred over its owner. The dialogs are modal, so each test lines up the
// steps a user would take and a driver plays them while the dialog waits in its exec().
#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "zn/core/project.h"
#include "zn/zncon/about_dialog.h"
#include "zn/zncon/console_app_testing.h"
#include "zn/zncon/message_box.h"
#include "zn/zncon/rexec_sheet_dialog.h"
#include "zn/zncon/settings_dialog.h"
#include "zn/zncon/unit_sheet_dialog.h"

using namespace zn::core;
using namespace zn::zncon;

namespace {

// A message box as the user saw it.
struct SeenBox {
  QString caption;
  QString text;
  QMessageBox::StandardButtons buttons;
};

// Notes the box and presses its OK.
ModalDriver::Act NoteAndOk(std::vector<SeenBox>& seen) {
  return [&seen](QWidget* w) {
    auto* box = qobject_cast<QMessageBox*>(w);
    seen.push_back({box->windowTitle(), box->text(), box->standardButtons()});
    box->button(QMessageBox::Ok)->click();
  };
}

QLineEdit* Edit(QWidget* dialog, int control) {
  return dialog->findChild<QLineEdit*>(QStringLiteral("edit%1").arg(control));
}

QTabWidget* Pages(QWidget* dialog) {
  return dialog->findChild<QTabWidget*>(QStringLiteral("pages"));
}

void Press(QWidget* dialog, QDialogButtonBox::StandardButton which) {
  dialog->findChild<QDialogButtonBox*>()->button(which)->click();
}

UnitSheetFields SomeUnit() {
  UnitSheetFields f;
  f.title = "U1";
  f.name = "U1";
  f.unit_id = "7";
  f.host = "h1";
  f.command_line = "sim.exe -v";
  f.port = "1999";
  f.user = "guest";
  f.password = "secret";
  return f;
}

// A page as the user sees it: current index, and the text of one of its edits.
struct SeenPage {
  int index = -1;
  QString text;
};

ModalDriver::Act NotePage(SeenPage& seen, int control) {
  return [&seen, control](QWidget* w) {
    seen.index = Pages(w)->currentIndex();
    seen.text = Edit(w, control)->text();
  };
}

}  // namespace

class DialogsTest : public QObject {
  Q_OBJECT

 private slots:
  void unitSheetShowsTheFieldsAndReturnsThemOnOk() {
    struct Shown {
      QString title;
      QStringList tabs;
      QStringList texts;
      QList<int> lengths;
      QStringList launchers;
      bool masked = false;
      bool icon = false;
    } shown;
    ModalDriver driver;
    driver.Then(Modal<UnitSheetDialog>(), [&](QWidget* w) {
      shown.title = w->windowTitle();
      shown.icon = !w->windowIcon().isNull();
      for (int i = 0; i < Pages(w)->count(); ++i) shown.tabs << Pages(w)->tabText(i);
      for (int control : {1001, 1002, 1020, 1004, 1008, 1010, 1011}) {
        shown.texts << Edit(w, control)->text();
        shown.lengths << Edit(w, control)->maxLength();
      }
      shown.masked = Edit(w, 1011)->echoMode() == QLineEdit::Password;
      // Help does nothing here: were it to open a box, this click would wait in it and the step
      // after would never find the sheet active.
      Press(w, QDialogButtonBox::Help);
      // The host field's prefix names the launcher, and the sheet says which as it is typed.
      const QLabel* launcher = w->findChild<QLabel*>(QStringLiteral("launcher"));
      for (const char* host : {"srun:n2", "ssh:lab7", "h2"}) {
        Edit(w, 1020)->setText(host);
        shown.launchers << (launcher != nullptr ? launcher->text() : QString());
      }
    });
    driver.Then(Modal<UnitSheetDialog>(), [](QWidget* w) { Press(w, QDialogButtonBox::Ok); });
    driver.Start();
    const auto result = RunUnitSheet(nullptr, SomeUnit(), nullptr, -1);
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));

    QCOMPARE(shown.title, QString("U1"));
    QVERIFY(shown.icon);
    QCOMPARE(shown.tabs, QStringList({"Unit", "Remote", "Advanced"}));
    QCOMPARE(shown.texts, QStringList({"U1", "7", "h1", "sim.exe -v", "1999", "guest", "secret"}));
    QCOMPARE(shown.lengths[0], 19);  // name
    QCOMPARE(shown.lengths[2], 19);  // host
    QCOMPARE(shown.lengths[3], 253);
    QCOMPARE(shown.lengths[5], 19);  // user
    QCOMPARE(shown.lengths[6], 13);  // password
    QVERIFY(shown.masked);
    QCOMPARE(shown.launchers,
             QStringList({"Started by: Slurm job step on node n2 (srun)",
                          "Started by: ssh login to lab7 (port: the ssh port, user: the login name)",
                          "Started by: remote-execute server on h2"}));
    QVERIFY(result.has_value());
    UnitSheetFields expected = SomeUnit();
    expected.host = "h2";
    QCOMPARE(result->host, expected.host);
    QCOMPARE(result->name, expected.name);
    QCOMPARE(result->port, expected.port);
  }

  // A value longer than its edit keeps comes back whole when the user left it alone: opening the
  // sheet and pressing OK must not cut a password that came from a file.
  void unitSheetGivesBackUntouchedValuesWhole() {
    UnitSheetFields initial = SomeUnit();
    initial.password = "fourteen-chars";
    ModalDriver driver;
    driver.Then(Modal<UnitSheetDialog>(), [](QWidget* w) { Press(w, QDialogButtonBox::Ok); });
    driver.Start();
    const auto result = RunUnitSheet(nullptr, initial, nullptr, -1);
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
    QVERIFY(result.has_value());
    QCOMPARE(result->password, std::string("fourteen-chars"));
  }

  void emptyIdKeepsTheSheetOnTheUnitPageUntilCancel() {
    std::vector<SeenBox> boxes;
    SeenPage after_switch, after_ok;
    ModalDriver driver;
    driver.Then(Modal<UnitSheetDialog>(), [](QWidget* w) {
      Edit(w, 1002)->clear();
      Pages(w)->setCurrentIndex(1);  // to "Remote": the Unit page's leave rule refuses
    });
    driver.Then(Box(), NoteAndOk(boxes));
    driver.Then(Modal<UnitSheetDialog>(), [&](QWidget* w) {
      NotePage(after_switch, 1002)(w);
      Press(w, QDialogButtonBox::Ok);  // still on the Unit page: its leave rule again
    });
    driver.Then(Box(), NoteAndOk(boxes));
    driver.Then(Modal<UnitSheetDialog>(), [&](QWidget* w) {
      NotePage(after_ok, 1002)(w);
      Press(w, QDialogButtonBox::Cancel);
    });
    driver.Start();
    const auto result = RunUnitSheet(nullptr, SomeUnit(), nullptr, -1);
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));

    QVERIFY(!result.has_value());
    QCOMPARE(boxes.size(), size_t(2));
    for (const SeenBox& box : boxes) {
      QCOMPARE(box.caption, QString("BBB"));
      QCOMPARE(box.text, QString("Invalid ID number"));
      QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
    QCOMPARE(after_switch.index, 0);
    QCOMPARE(after_switch.text, QString(""));
    QCOMPARE(after_ok.index, 0);
  }

  // OK checks every page, in page order, with the apply caption; the refusing page is shown.
  void okShowsThePageWhoseValueIsRefused() {
    UnitSheetFields initial = SomeUnit();
    initial.port = "";  // a bad value on a page the user never opens
    std::vector<SeenBox> boxes;
    SeenPage after_ok;
    ModalDriver driver;
    driver.Then(Modal<UnitSheetDialog>(), [](QWidget* w) { Press(w, QDialogButtonBox::Ok); });
    driver.Then(Box(), NoteAndOk(boxes));
    driver.Then(Modal<UnitSheetDialog>(), [&](QWidget* w) {
      NotePage(after_ok, 1008)(w);
      Edit(w, 1008)->setText("70000");
      Press(w, QDialogButtonBox::Ok);
    });
    driver.Start();
    const auto result = RunUnitSheet(nullptr, initial, nullptr, -1);
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));

    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].caption, QString("ALALAL - Run"));
    QCOMPARE(boxes[0].text, QString("Invalid Port number"));
    QCOMPARE(after_ok.index, 2);
    QVERIFY(result.has_value());
    QCOMPARE(result->port, std::string("70000"));  // its low 16 bits are the core's business
  }

  // With the project, the Unit page refuses an ID that another unit has.
  void unitPageChecksAgainstTheOtherUnits() {
    auto project = std::make_unique<Project>();
    project->count = 2;
    std::snprintf(project->units[0].name, sizeof project->units[0].name, "A");
    project->units[0].unit_id = 7;
    std::snprintf(project->units[1].name, sizeof project->units[1].name, "U1");
    project->units[1].unit_id = 8;
    std::vector<SeenBox> boxes;
    ModalDriver driver;
    driver.Then(Modal<UnitSheetDialog>(), [](QWidget* w) { Pages(w)->setCurrentIndex(2); });
    driver.Then(Box(), NoteAndOk(boxes));
    driver.Then(Modal<UnitSheetDialog>(), [](QWidget* w) { Press(w, QDialogButtonBox::Cancel); });
    driver.Start();
    const auto result = RunUnitSheet(nullptr, SomeUnit(), project.get(), 1);  // unit 1 takes unit 0's 7
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
    QVERIFY(!result.has_value());
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].caption, QString("BBB"));
    QVERIFY(boxes[0].text.contains("already used"));
  }

  void killSheetTakesAHexPidAndRefusesOneThatDoesNotRead() {
    std::vector<SeenBox> boxes;
    SeenPage after_ok;
    QString title, tabs;
    bool pid_has_focus = false;
    ModalDriver driver;
    driver.Then(Modal<KillSheetDialog>(), [&](QWidget* w) {
      title = w->windowTitle();
      tabs = Pages(w)->tabText(0) + "," + Pages(w)->tabText(1);
      pid_has_focus = w->focusWidget() == Edit(w, 1009);
      Edit(w, 1009)->setText("zz");
      Press(w, QDialogButtonBox::Ok);
    });
    driver.Then(Box(), NoteAndOk(boxes));
    driver.Then(Modal<KillSheetDialog>(), [&](QWidget* w) {
      NotePage(after_ok, 1009)(w);
      Edit(w, 1009)->setText("0x1A4");
      Press(w, QDialogButtonBox::Ok);
    });
    driver.Start();
    const auto result = RunKillSheet(nullptr, KillSheetFields{"localhost", "0", "1999", "guest", ""});
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));

    QCOMPARE(title, QString("Remote Execute (Kill)"));
    QCOMPARE(tabs, QString("General,Advanced"));
    QVERIFY(pid_has_focus);
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].caption, QString("Remote Execute (Kill)"));
    QCOMPARE(boxes[0].text, QString("Invalid PID"));
    QCOMPARE(after_ok.index, 0);
    QCOMPARE(after_ok.text, QString("zz"));
    QVERIFY(result.has_value());
    QCOMPARE(result->pid, std::string("0x1A4"));
    QCOMPARE(result->host, std::string("localhost"));
  }

  void runSheetRefusesABadPortOnLeavingItsPage() {
    std::vector<SeenBox> boxes;
    SeenPage after_switch;
    ModalDriver driver;
    driver.Then(Modal<RexecSheetDialog>(), [](QWidget* w) {
      Pages(w)->setCurrentIndex(1);
      Edit(w, 1008)->setText("abc");
      Pages(w)->setCurrentIndex(0);
    });
    driver.Then(Box(), NoteAndOk(boxes));
    driver.Then(Modal<RexecSheetDialog>(), [&](QWidget* w) {
      NotePage(after_switch, 1008)(w);
      Press(w, QDialogButtonBox::Cancel);
    });
    driver.Start();
    const auto result =
        RunRexecSheet(nullptr, RexecSheetFields{"localhost", "calc.exe", "1999", "guest", ""});
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
    QVERIFY(!result.has_value());
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].caption, QString("Remote Execute - Run"));
    QCOMPARE(boxes[0].text, QString("Invalid Port number"));
    QCOMPARE(after_switch.index, 1);
    QCOMPARE(after_switch.text, QString("abc"));
  }

  // The Help button and F1, on either page of either remote-execute sheet.
  void helpOnTheRemoteExecuteSheetsShowsNothingToExplain() {
    std::vector<SeenBox> boxes;
    ModalDriver driver;
    driver.Then(Modal<RexecSheetDialog>(), [](QWidget* w) { Press(w, QDialogButtonBox::Help); });
    driver.Then(Box(), NoteAndOk(boxes));
    driver.Then(Modal<RexecSheetDialog>(), [](QWidget* w) { Press(w, QDialogButtonBox::Cancel); });
    driver.Then(Modal<KillSheetDialog>(), [](QWidget* w) {
      Pages(w)->setCurrentIndex(1);
      QTest::keyClick(Edit(w, 1008), Qt::Key_F1);
    });
    driver.Then(Box(), NoteAndOk(boxes));
    driver.Then(Modal<KillSheetDialog>(), [](QWidget* w) { Press(w, QDialogButtonBox::Cancel); });
    driver.Start();
    QVERIFY(!RunRexecSheet(nullptr, RexecSheetFields{"h", "c", "1999", "u", ""}).has_value());
    QVERIFY(!RunKillSheet(nullptr, KillSheetFields{"h", "1a4", "1999", "u", ""}).has_value());
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
    QCOMPARE(boxes.size(), size_t(2));
    for (const SeenBox& box : boxes) {
      QCOMPARE(box.caption, QString("Remote Execute Dialog"));
      QCOMPARE(box.text, QString("nothing to explain"));
      QCOMPARE(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    }
  }

  void settingsRefuseAnEmptyPortAndStayOpen() {
    auto project = std::make_unique<Project>();
    std::vector<SeenBox> boxes;
    bool still_open = false;
    QString port_after;
    ModalDriver driver;
    driver.Then(Modal<SettingsDialog>(), [](QWidget* w) {
      Edit(w, 1008)->clear();
      w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    driver.Then(Box(), NoteAndOk(boxes));
    driver.Then(Modal<SettingsDialog>(), [&](QWidget* w) {
      still_open = w->isVisible();
      port_after = Edit(w, 1008)->text();
      Edit(w, 1001)->setText("P2");
      Edit(w, 1008)->setText("2002");
      w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok)->click();
    });
    driver.Start();
    const auto result = RunSettingsDialog(nullptr, SettingsFields{"NONAME", "localhost", "2001"}, *project);
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
    QCOMPARE(boxes.size(), size_t(1));
    QCOMPARE(boxes[0].caption, QString("BBB"));
    QCOMPARE(boxes[0].text, QString("Invalid Port number"));
    QVERIFY(still_open);
    QCOMPARE(port_after, QString(""));
    QVERIFY(result.has_value());
    QCOMPARE(result->name, std::string("P2"));
    QCOMPARE(result->port, std::string("2002"));
    QCOMPARE(QString(project->name), QString("NONAME"));  // the dialog stores nothing itself
  }

  void settingsCancelReturnsNothing() {
    auto project = std::make_unique<Project>();
    ModalDriver driver;
    driver.Then(Modal<SettingsDialog>(), [](QWidget* w) {
      Edit(w, 1001)->setText("P2");
      QTest::keyClick(w, Qt::Key_Escape);
    });
    driver.Start();
    QVERIFY(!RunSettingsDialog(nullptr, SettingsFields{"NONAME", "localhost", "2001"}, *project).has_value());
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
  }

  void everyDialogIsCentredOverItsOwner() {
    QWidget owner;
    owner.setGeometry(100, 80, 900, 700);
    owner.show();
    QVERIFY(QTest::qWaitForWindowExposed(&owner));
    const QPoint centre = owner.frameGeometry().center();
    auto project = std::make_unique<Project>();
    const std::vector<std::pair<const char*, std::function<void()>>> dialogs = {
        {"unit", [&] { RunUnitSheet(&owner, SomeUnit(), nullptr, -1); }},
        {"run",
         [&] {
           RunRexecSheet(&owner, RexecSheetFields{"h", "c", "1999", "u", ""});
         }},
        {"kill",
         [&] {
           RunKillSheet(&owner, KillSheetFields{"h", "0", "1999", "u", ""});
         }},
        {"settings",
         [&] {
           RunSettingsDialog(&owner, SettingsFields{"P", "h", "1"}, *project);
         }},
        {"about", [&] { RunAboutBox(&owner); }},
    };
    for (const auto& [name, run] : dialogs) {
      QPoint at;
      QWidget* parent = nullptr;
      ModalDriver driver;
      driver.Then([]() -> QWidget* { return QApplication::activeModalWidget(); },
                  [&](QWidget* w) {
                    at = w->frameGeometry().center();
                    parent = w->parentWidget();
                    qobject_cast<QDialog*>(w)->reject();
                  });
      driver.Start();
      run();
      QVERIFY2(driver.Done(), qPrintable(QString(name) + ": " + driver.Failure()));
      QCOMPARE(parent, &owner);
      QVERIFY2(std::abs(at.x() - centre.x()) <= 1 && std::abs(at.y() - centre.y()) <= 1,
               qPrintable(QStringLiteral("%1 at %2,%3").arg(name).arg(at.x()).arg(at.y())));
    }
  }

  void aboutBoxSaysWhatItIsAndOkOrCancelCloseIt() {
    QString title, first_line;
    ModalDriver driver;
    driver.Then(Modal<AboutDialog>(), [&](QWidget* w) {
      title = w->windowTitle();
      first_line = w->findChild<QLabel*>(QStringLiteral("aboutText"))->text().section('\n', 0, 0);
      Press(w, QDialogButtonBox::Ok);
    });
    driver.Then(Modal<AboutDialog>(), [](QWidget* w) { Press(w, QDialogButtonBox::Cancel); });
    driver.Start();
    RunAboutBox(nullptr);
    RunAboutBox(nullptr);
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
    QCOMPARE(title, QString("ZTR Console"));
    QCOMPARE(first_line, QString("Zenthra Console 1.1"));
  }

  void messageBoxShowsExactlyWhatItIsGivenAndAnswersTheButton() {
    struct Case {
      MsgButtons buttons;
      int key;  // pressed on the box; 0: click `click`
      QMessageBox::StandardButton click;
      MsgAnswer expected;
    };
    const Case cases[] = {
        {MsgButtons::kOk, Qt::Key_Escape, QMessageBox::NoButton, MsgAnswer::kOk},
        {MsgButtons::kOkCancel, Qt::Key_Escape, QMessageBox::NoButton, MsgAnswer::kCancel},
        {MsgButtons::kYesNo, Qt::Key_Escape, QMessageBox::NoButton, MsgAnswer::kNo},
        {MsgButtons::kYesNoCancel, Qt::Key_Escape, QMessageBox::NoButton, MsgAnswer::kCancel},
        {MsgButtons::kYesNoCancel, 0, QMessageBox::No, MsgAnswer::kNo},
        {MsgButtons::kYesNo, Qt::Key_Return, QMessageBox::NoButton, MsgAnswer::kYes},
        {MsgButtons::kOkCancel, 0, QMessageBox::Ok, MsgAnswer::kOk},
    };
    QWidget owner;
    for (const Case& c : cases) {
      QString caption, text;
      QMessageBox::Icon icon = QMessageBox::NoIcon;
      Qt::TextFormat format = Qt::AutoText;
      QWidget* parent = nullptr;
      ModalDriver driver;
      driver.Then(Box(), [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        caption = box->windowTitle();
        text = box->text();
        icon = box->icon();
        format = box->textFormat();
        parent = box->parentWidget();
        if (c.key != 0)
          QTest::keyClick(box, Qt::Key(c.key));
        else
          box->button(c.click)->click();
      });
      driver.Start();
      const MsgAnswer answer =
          ShowMessageBox(&owner, "Save Changes", "Save <b>P1</b>?\nUnit U1", MsgIcon::kQuestion, c.buttons);
      QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
      QCOMPARE(int(answer), int(c.expected));
      QCOMPARE(caption, QString("Save Changes"));
      QCOMPARE(text, QString("Save <b>P1</b>?\nUnit U1"));
      QCOMPARE(icon, QMessageBox::Question);
      QCOMPARE(format, Qt::PlainText);
      QCOMPARE(parent, &owner);
    }
  }
};

QTEST_MAIN(DialogsTest)
#include "dialogs_test.moc"
