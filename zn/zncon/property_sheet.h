// What the console's three property sheets share: the sheet frame with its tab pages and its OK, Cancel
// and Help buttons, and the pages that more than one sheet shows (host and command line, host and PID,
// port with user and password).
#pragma once

#include <QDialog>
#include <QIcon>
#include <QString>
#include <optional>
#include <string>
#include <vector>

#include "zn/core/dialog_rules.h"
#include "zn/core/rexec_sheet_rules.h"

class QKeyEvent;
class QLabel;
class QLineEdit;
class QShowEvent;
class QTabWidget;
class QWidget;

namespace zn::zncon {

// Dialog units of a widget's font: a quarter of its average character width, an eighth of its height,
// so the pages keep their proportions at whatever size the system font has.
int DialogUnitsX(const QWidget* widget, int units);
int DialogUnitsY(const QWidget* widget, int units);

// The length of an edit that holds a number: QLineEdit's own limit. A number of any length goes to the
// core, whose rules say whether it reads.
inline constexpr int kSheetNumberLength = 32767;

// The sheets' edits by control number; each is named "edit<number>", so a test finds it by its number.
enum SheetEdit : int {
  kNameEdit = 1001,  // the unit's or the project's name
  kUnitIdEdit = 1002,
  kCommandLineEdit = 1004,
  kPortEdit = 1008,
  kPidEdit = 1009,
  kUserEdit = 1010,
  kPasswordEdit = 1011,
  kHostEdit = 1020,  // a unit's host, or the queue server's
};

// An edit named "edit<control>" that keeps at most max_length characters, width_units dialog units wide
// (0: as wide as its layout makes it), showing text.
QLineEdit* MakeSheetEdit(SheetEdit control, int max_length, int width_units, const std::string& text,
                         QWidget* parent);
// The edit's text for the core: the text it was given when the user left it as shown, so a value longer
// than the edit keeps (a 14-character password from a file) is not cut by merely opening the sheet.
std::string TypedText(const QLineEdit* edit, const std::string& given);

// A label for a page's field.
QLabel* MakeSheetLabel(const char* text, QWidget* buddy, QWidget* parent);
// The picture in the top-left corner of a page, 32 x 32.
QWidget* MakePageIcon(int icon, QWidget* parent);

// "Host:" and "Command Line:": the unit sheet's "Remote" page and the Run sheet's "General".
struct HostCommandPage {
  QWidget* page;
  QLineEdit* host;
  QLineEdit* command_line;
  QLabel* launcher;  // how the host field starts the unit (srun:, ssh: or a remote-execute server)
};
HostCommandPage MakeHostCommandPage(const std::string& host, const std::string& command_line);

// "Host:" and "PID:": the Kill sheet's "General" page.
struct HostPidPage {
  QWidget* page;
  QLineEdit* host;
  QLineEdit* pid;
};
HostPidPage MakeHostPidPage(const std::string& host, const std::string& pid);

// "Port:" and, in the group " Security ", "User name:" and "Password:" (masked): the "Advanced" page
// of all three sheets.
struct AdvancedPage {
  QWidget* page;
  QLineEdit* port;
  QLineEdit* user;
  QLineEdit* password;
};
AdvancedPage MakeAdvancedPage(const std::string& port, const std::string& user, const std::string& password);

// A modal property sheet owned by the main window and centred over it. Leaving a page runs that page's
// check; a refusal shows its box and the page stays, with what was typed. OK runs the current page's
// check, then the checks of all pages in page order, and on a refusal shows the refusing page and its
// box and stays open; so the sheet only closes with values the core accepts.
class PropertySheet : public QDialog {
  Q_OBJECT

 public:
  PropertySheet(QWidget* owner, const QString& title, const QIcon& icon);

  void accept() override;

 protected:
  // Appends a page; `focus` (when given) takes the keyboard focus whenever the page is shown.
  void AddPage(QWidget* page, const QString& text, const QIcon& icon, QWidget* focus = nullptr);
  // What leaving page `index` refuses; nothing when it may be left.
  virtual std::optional<core::DialogRefusal> LeavePage(int index) const = 0;
  // OK's checks of every page in page order: the first refusal and its page.
  virtual std::optional<core::PageRefusal> CheckPages() const = 0;
  // The Help button and F1; nothing by default.
  virtual void Help() {}

  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void PageChanged(int index);
  void ShowPage(int index);
  void FocusPage(int index);
  void ShowRefusal(const core::DialogRefusal& refusal);

  QTabWidget* pages_;
  std::vector<QWidget*> focus_;
  int current_ = 0;
  bool switching_ = false;  // the sheet itself changes the page: no leave check
};

}  // namespace zn::zncon
