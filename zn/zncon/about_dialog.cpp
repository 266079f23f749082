// The about box.
#include "zn/zncon/about_dialog.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "common/gui/placement.h"
#include "zn/zncon/property_sheet.h"
#include "zn/zncon/resources.h"

using namespace common::gui;

namespace zn::zncon {

namespace {


constexpr char kAboutText[] =
    "Zenthra Console 1.1\n"
    "\n"
    "Starts the units of a project on the hosts of the network,\n"
    "shows how each of them is doing and what it prints,\n"
    "and lets them meet through the ZTR queue server.";

}  // namespace

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner) {
  setWindowTitle(QStringLiteral("ZTR Console"));
  setWindowIcon(ResourceIcon(kProgramIcon));
  setModal(true);

  auto* text = new QLabel(QString::fromLatin1(kAboutText), this);
  text->setObjectName(QStringLiteral("aboutText"));
  text->setAlignment(Qt::AlignCenter);
  text->setMinimumWidth(DialogUnitsX(this, 170));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  buttons->setCenterButtons(true);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &AboutDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &AboutDialog::reject);

  auto* row = new QHBoxLayout;
  row->addWidget(MakePageIcon(kProgramIcon, this), 0, Qt::AlignTop);
  row->addWidget(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(row);
  layout->addSpacing(DialogUnitsY(this, 6));
  layout->addWidget(buttons);
}

void AboutDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterWindow(this);
}

void RunAboutBox(QWidget* owner) {
  AboutDialog box(owner);
  box.exec();
}

}  // namespace zn::zncon
