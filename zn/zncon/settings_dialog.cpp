// The "Project Settings" dialog.
#include "zn/zncon/settings_dialog.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>
#include <memory>

#include "common/gui/placement.h"
#include "zn/core/dialog_rules.h"
#include "zn/zncon/message_box.h"
#include "zn/zncon/property_sheet.h"

using namespace common::gui;
using namespace zn::core;

namespace zn::zncon {

SettingsDialog::SettingsDialog(QWidget* owner, const SettingsFields& initial, const Project& project)
    : QDialog(owner), initial_(initial), project_(project) {
  setWindowTitle(QStringLiteral("Project Settings"));
  setModal(true);
  name_ = MakeSheetEdit(kNameEdit, static_cast<int>(kSettingsNameLength), 60, initial.name, this);
  host_ = MakeSheetEdit(kHostEdit, static_cast<int>(kSettingsHostLength), 80, initial.host, this);
  port_ = MakeSheetEdit(kPortEdit, kSheetNumberLength, 55, initial.port, this);

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(DialogUnitsX(this, 8));
  grid->setVerticalSpacing(DialogUnitsY(this, 5));
  grid->addWidget(MakeSheetLabel("Project Name:", name_, this), 0, 0);
  grid->addWidget(name_, 0, 1);
  grid->addWidget(MakeSheetLabel("ZTR Queue Server:", host_, this), 1, 0);
  grid->addWidget(host_, 1, 1);
  grid->addWidget(MakeSheetLabel("Port:", port_, this), 2, 0);
  grid->addWidget(port_, 2, 1);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &SettingsDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &SettingsDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addSpacing(DialogUnitsY(this, 6));
  layout->addWidget(buttons);
}

SettingsFields SettingsDialog::Fields() const {
  return SettingsFields{TypedText(name_, initial_.name), TypedText(host_, initial_.host),
                        TypedText(port_, initial_.port)};
}

void SettingsDialog::accept() {
  // The project is large; the check only needs a copy to write into, which is then dropped.
  auto scratch = std::make_unique<Project>(project_);
  if (auto refusal = ApplyProjectSettings(Fields(), *scratch)) {
    ShowMessageBox(this, refusal->caption, refusal->text, MsgIcon::kError, MsgButtons::kOk);
    if (refusal->text == kInvalidPort) port_->setFocus();
    return;
  }
  QDialog::accept();
}

void SettingsDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterWindow(this);
}

std::optional<SettingsFields> RunSettingsDialog(QWidget* owner, const SettingsFields& initial,
                                                const Project& project) {
  SettingsDialog dialog(owner, initial, project);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return dialog.Fields();
}

}  // namespace zn::zncon
