// The unit's property sheet.
#include "zn/zncon/unit_sheet_dialog.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>

#include "zn/zncon/resources.h"

using namespace common;
using namespace zn::core;

namespace zn::zncon {

namespace {

enum Page { kUnitPage = 0, kRemotePage = 1, kAdvancedPage = 2 };

constexpr int kNameLength = static_cast<int>(kSheetNameLength);

}  // namespace

UnitSheetDialog::UnitSheetDialog(QWidget* owner, const UnitSheetFields& initial, const Project* project,
                                 int index)
    : PropertySheet(owner, QString::fromStdString(initial.title), ResourceIcon(kUnitSheetIcon)),
      initial_(initial),
      project_(project),
      index_(index),
      remote_(MakeHostCommandPage(initial.host, initial.command_line)),
      advanced_(MakeAdvancedPage(initial.port, initial.user, initial.password)) {
  auto* unit = new QWidget;
  unit->setMinimumSize(DialogUnitsX(unit, 200), DialogUnitsY(unit, 90));
  name_ = MakeSheetEdit(kNameEdit, kNameLength, 50, initial.name, unit);
  unit_id_ = MakeSheetEdit(kUnitIdEdit, kSheetNumberLength, 50, initial.unit_id, unit);
  auto* grid = new QGridLayout(unit);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(2, 1);
  grid->setHorizontalSpacing(DialogUnitsX(unit, 6));
  grid->setVerticalSpacing(DialogUnitsY(unit, 8));
  grid->addWidget(MakePageIcon(kUnitPageIcon, unit), 0, 0, 2, 1, Qt::AlignTop);
  grid->addWidget(MakeSheetLabel("Name:", name_, unit), 0, 1);
  grid->addWidget(name_, 0, 2);
  grid->addWidget(MakeSheetLabel("Unit ID", unit_id_, unit), 1, 1);
  grid->addWidget(unit_id_, 1, 2);

  AddPage(unit, QStringLiteral("Unit"), ResourceIcon(kUnitSheetIcon), name_);
  AddPage(remote_.page, QStringLiteral("Remote"), ResourceIcon(kRemoteTabIcon), remote_.host);
  AddPage(advanced_.page, QStringLiteral("Advanced"), ResourceIcon(kAdvancedTabIcon), advanced_.port);
}

UnitSheetFields UnitSheetDialog::Fields() const {
  UnitSheetFields f;
  f.title = initial_.title;
  f.name = TypedText(name_, initial_.name);
  f.unit_id = TypedText(unit_id_, initial_.unit_id);
  f.host = TypedText(remote_.host, initial_.host);
  f.command_line = TypedText(remote_.command_line, initial_.command_line);
  f.port = TypedText(advanced_.port, initial_.port);
  f.user = TypedText(advanced_.user, initial_.user);
  f.password = TypedText(advanced_.password, initial_.password);
  return f;
}

std::optional<DialogRefusal> UnitSheetDialog::LeavePage(int index) const {
  const UnitSheetFields f = Fields();
  switch (index) {
    case kUnitPage:
      return LeaveUnitPage(f, project_, index_);
    case kRemotePage:
      return LeaveRemotePage(f);
    case kAdvancedPage:
      return LeaveAdvancedPage(f);
    default:
      return std::nullopt;
  }
}

std::optional<PageRefusal> UnitSheetDialog::CheckPages() const {
  const UnitSheetFields f = Fields();
  UnitDefinition scratch{};
  auto refusal = ApplyUnitSheet(f, scratch, project_, index_);
  if (!refusal) return std::nullopt;
  // The apply rules are the pages' leave rules in page order under another caption: the first page
  // whose own rule refuses is the one to show.
  int page = kUnitPage;
  for (int i : {kUnitPage, kRemotePage, kAdvancedPage}) {
    if (LeavePage(i)) {
      page = i;
      break;
    }
  }
  return PageRefusal{page, std::move(*refusal)};
}

std::optional<UnitSheetFields> RunUnitSheet(QWidget* owner, const UnitSheetFields& initial,
                                            const Project* project, int index) {
  UnitSheetDialog sheet(owner, initial, project, index);
  if (sheet.exec() != QDialog::Accepted) return std::nullopt;
  return sheet.Fields();
}

}  // namespace zn::zncon
