// The "Remote Execute (Run)" and "Remote Execute (Kill)" sheets.
#include "zn/zncon/rexec_sheet_dialog.h"

#include <QLineEdit>

#include "zn/zncon/message_box.h"
#include "zn/zncon/resources.h"

using namespace zn::core;

namespace zn::zncon {

namespace {

void ShowHelp(QWidget* sheet) {
  ShowMessageBox(sheet, kRexecHelpCaption, kRexecHelpText, MsgIcon::kInformation, MsgButtons::kOk);
}

}  // namespace

RexecSheetDialog::RexecSheetDialog(QWidget* owner, const RexecSheetFields& initial)
    : PropertySheet(owner, QStringLiteral("Remote Execute (Run)"), ResourceIcon(kRexecSheetIcon)),
      initial_(initial),
      general_(MakeHostCommandPage(initial.host, initial.command_line)),
      advanced_(MakeAdvancedPage(initial.port, initial.user, initial.password)) {
  AddPage(general_.page, QStringLiteral("General"), ResourceIcon(kRemoteTabIcon));
  AddPage(advanced_.page, QStringLiteral("Advanced"), ResourceIcon(kAdvancedTabIcon));
}

RexecSheetFields RexecSheetDialog::Fields() const {
  return RexecSheetFields{TypedText(general_.host, initial_.host),
                          TypedText(general_.command_line, initial_.command_line),
                          TypedText(advanced_.port, initial_.port), TypedText(advanced_.user, initial_.user),
                          TypedText(advanced_.password, initial_.password)};
}

std::optional<DialogRefusal> RexecSheetDialog::LeavePage(int index) const {
  if (index == kRexecGeneralPage) return LeaveRexecGeneralPage(Fields());
  if (index == kRexecAdvancedPage) return LeaveRexecAdvancedPage(Fields());
  return std::nullopt;
}

std::optional<PageRefusal> RexecSheetDialog::CheckPages() const {
  return CheckRexecSheet(Fields());
}

void RexecSheetDialog::Help() {
  ShowHelp(this);
}

std::optional<RexecSheetFields> RunRexecSheet(QWidget* owner, const RexecSheetFields& initial) {
  RexecSheetDialog sheet(owner, initial);
  if (sheet.exec() != QDialog::Accepted) return std::nullopt;
  return sheet.Fields();
}

KillSheetDialog::KillSheetDialog(QWidget* owner, const KillSheetFields& initial)
    : PropertySheet(owner, QStringLiteral("Remote Execute (Kill)"), ResourceIcon(kRexecSheetIcon)),
      initial_(initial),
      general_(MakeHostPidPage(initial.host, initial.pid)),
      advanced_(MakeAdvancedPage(initial.port, initial.user, initial.password)) {
  // The token is what one comes here to type; the port is what one changes on the Advanced page.
  AddPage(general_.page, QStringLiteral("General"), ResourceIcon(kRemoteTabIcon), general_.pid);
  AddPage(advanced_.page, QStringLiteral("Advanced"), ResourceIcon(kAdvancedTabIcon), advanced_.port);
}

KillSheetFields KillSheetDialog::Fields() const {
  return KillSheetFields{TypedText(general_.host, initial_.host), TypedText(general_.pid, initial_.pid),
                         TypedText(advanced_.port, initial_.port), TypedText(advanced_.user, initial_.user),
                         TypedText(advanced_.password, initial_.password)};
}

std::optional<DialogRefusal> KillSheetDialog::LeavePage(int index) const {
  if (index == kRexecGeneralPage) return LeaveKillGeneralPage(Fields());
  if (index == kRexecAdvancedPage) return LeaveKillAdvancedPage(Fields());
  return std::nullopt;
}

std::optional<PageRefusal> KillSheetDialog::CheckPages() const {
  return CheckKillSheet(Fields());
}

void KillSheetDialog::Help() {
  ShowHelp(this);
}

std::optional<KillSheetFields> RunKillSheet(QWidget* owner, const KillSheetFields& initial) {
  KillSheetDialog sheet(owner, initial);
  if (sheet.exec() != QDialog::Accepted) return std::nullopt;
  return sheet.Fields();
}

}  // namespace zn::zncon
