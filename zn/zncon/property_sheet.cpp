// The property-sheet frame and the pages the sheets share.
#include "zn/zncon/property_sheet.h"

#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTabWidget>
#include <QVBoxLayout>

#include "common/gui/placement.h"
#include "zn/launch/host_field.h"
#include "zn/zncon/message_box.h"
#include "zn/zncon/resources.h"

using namespace common::gui;
using namespace zn::core;

namespace zn::zncon {

namespace {

// Every page is 200 x 90 dialog units.
constexpr int kPageWidth = 200;
constexpr int kPageHeight = 90;
constexpr int kIconSize = 32;

// The most characters the core keeps of each text.
constexpr int kHostLength = static_cast<int>(kSheetHostLength);
constexpr int kCommandLineLength = static_cast<int>(kSheetCommandLineLength);
constexpr int kUserLength = static_cast<int>(kSheetUserLength);
constexpr int kPasswordLength = static_cast<int>(kSheetPasswordLength);

QWidget* MakePage() {
  auto* page = new QWidget;
  page->setMinimumSize(DialogUnitsX(page, kPageWidth), DialogUnitsY(page, kPageHeight));
  return page;
}

// The first row of a page: the page icon, then a label and its edit beside it, the rest left free.
QGridLayout* MakePageGrid(QWidget* page) {
  auto* grid = new QGridLayout(page);
  grid->setColumnStretch(3, 1);
  grid->setRowStretch(9, 1);
  grid->setHorizontalSpacing(DialogUnitsX(page, 6));
  grid->setVerticalSpacing(DialogUnitsY(page, 4));
  return grid;
}

}  // namespace

int DialogUnitsX(const QWidget* widget, int units) {
  return units * QFontMetrics(widget->font()).averageCharWidth() / 4;
}

int DialogUnitsY(const QWidget* widget, int units) {
  return units * QFontMetrics(widget->font()).height() / 8;
}

QLineEdit* MakeSheetEdit(SheetEdit control, int max_length, int width_units, const std::string& text,
                         QWidget* parent) {
  auto* edit = new QLineEdit(parent);
  edit->setObjectName(QStringLiteral("edit%1").arg(static_cast<int>(control)));
  edit->setMaxLength(max_length);
  edit->setText(QString::fromStdString(text));
  edit->setCursorPosition(0);
  if (width_units > 0) edit->setFixedWidth(DialogUnitsX(edit, width_units));
  return edit;
}

std::string TypedText(const QLineEdit* edit, const std::string& given) {
  // What the edit showed of `given` at first: the same cut that setText made.
  const QString shown = QString::fromStdString(given).left(edit->maxLength());
  if (edit->text() == shown) return given;
  return edit->text().toStdString();
}

QLabel* MakeSheetLabel(const char* text, QWidget* buddy, QWidget* parent) {
  auto* label = new QLabel(QString::fromLatin1(text), parent);
  label->setBuddy(buddy);
  return label;
}

QWidget* MakePageIcon(int icon, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setPixmap(ResourceIcon(icon).pixmap(kIconSize, kIconSize));
  label->setFixedSize(kIconSize, kIconSize);
  return label;
}

HostCommandPage MakeHostCommandPage(const std::string& host, const std::string& command_line) {
  HostCommandPage p{MakePage(), nullptr, nullptr, nullptr};
  p.host = MakeSheetEdit(kHostEdit, kHostLength, 65, host, p.page);
  p.command_line = MakeSheetEdit(kCommandLineEdit, kCommandLineLength, 0, command_line, p.page);
  p.launcher = new QLabel(p.page);
  p.launcher->setObjectName(QStringLiteral("launcher"));
  p.launcher->setWordWrap(true);
  const auto describe = [label = p.launcher](const QString& text) {
    label->setText(
        QString::fromStdString("Started by: " + zn::launch::LaunchDescription(text.toStdString())));
  };
  describe(p.host->text());
  QObject::connect(p.host, &QLineEdit::textChanged, p.launcher, describe);
  QGridLayout* grid = MakePageGrid(p.page);
  grid->addWidget(MakePageIcon(kPageIcon, p.page), 0, 0);
  grid->addWidget(MakeSheetLabel("Host:", p.host, p.page), 0, 1, Qt::AlignRight);
  grid->addWidget(p.host, 0, 2);
  grid->addWidget(MakeSheetLabel("Command Line:", p.command_line, p.page), 1, 0, 1, 4);
  grid->addWidget(p.command_line, 2, 0, 1, 4);
  grid->addWidget(p.launcher, 3, 0, 1, 4);
  return p;
}

HostPidPage MakeHostPidPage(const std::string& host, const std::string& pid) {
  HostPidPage p{MakePage(), nullptr, nullptr};
  p.host = MakeSheetEdit(kHostEdit, kHostLength, 65, host, p.page);
  p.pid = MakeSheetEdit(kPidEdit, kSheetNumberLength, 30, pid, p.page);
  QGridLayout* grid = MakePageGrid(p.page);
  grid->addWidget(MakePageIcon(kPageIcon, p.page), 0, 0);
  grid->addWidget(MakeSheetLabel("Host:", p.host, p.page), 0, 1, Qt::AlignRight);
  grid->addWidget(p.host, 0, 2);
  grid->setRowMinimumHeight(1, DialogUnitsY(p.page, 12));
  grid->addWidget(MakeSheetLabel("PID:", p.pid, p.page), 2, 1, Qt::AlignRight);
  grid->addWidget(p.pid, 2, 2);
  return p;
}

AdvancedPage MakeAdvancedPage(const std::string& port, const std::string& user, const std::string& password) {
  AdvancedPage p{MakePage(), nullptr, nullptr, nullptr};
  p.port = MakeSheetEdit(kPortEdit, kSheetNumberLength, 35, port, p.page);
  QGridLayout* grid = MakePageGrid(p.page);
  grid->addWidget(MakePageIcon(kPageIcon, p.page), 0, 0);
  grid->addWidget(MakeSheetLabel("Port:", p.port, p.page), 0, 1, Qt::AlignRight);
  grid->addWidget(p.port, 0, 2);

  auto* security = new QGroupBox(QStringLiteral(" Security "), p.page);
  p.user = MakeSheetEdit(kUserEdit, kUserLength, 90, user, security);
  p.password = MakeSheetEdit(kPasswordEdit, kPasswordLength, 90, password, security);
  p.password->setEchoMode(QLineEdit::Password);
  auto* fields = new QGridLayout(security);
  fields->setColumnStretch(2, 1);
  fields->addWidget(MakeSheetLabel("User name:", p.user, security), 0, 0);
  fields->addWidget(p.user, 0, 1);
  fields->addWidget(MakeSheetLabel("Password:", p.password, security), 1, 0);
  fields->addWidget(p.password, 1, 1);
  grid->addWidget(security, 1, 0, 1, 4);
  return p;
}

PropertySheet::PropertySheet(QWidget* owner, const QString& title, const QIcon& icon)
    : QDialog(owner), pages_(new QTabWidget(this)) {
  setWindowTitle(title);
  setWindowIcon(icon);
  setModal(true);
  pages_->setObjectName(QStringLiteral("pages"));
  connect(pages_, &QTabWidget::currentChanged, this, &PropertySheet::PageChanged);

  auto* buttons =
      new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &PropertySheet::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &PropertySheet::reject);
  connect(buttons, &QDialogButtonBox::helpRequested, this, [this] { Help(); });

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(pages_);
  layout->addWidget(buttons);
}

void PropertySheet::AddPage(QWidget* page, const QString& text, const QIcon& icon, QWidget* focus) {
  switching_ = true;  // the first page added becomes current: that is no leaving
  pages_->addTab(page, icon, text);
  switching_ = false;
  focus_.push_back(focus);
}

void PropertySheet::accept() {
  if (auto refusal = LeavePage(current_)) {
    ShowRefusal(*refusal);
    FocusPage(current_);
    return;
  }
  if (auto refused = CheckPages()) {
    ShowPage(refused->page);
    ShowRefusal(refused->refusal);
    FocusPage(refused->page);
    return;
  }
  QDialog::accept();
}

void PropertySheet::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  CenterWindow(this);
  FocusPage(current_);
}

void PropertySheet::keyPressEvent(QKeyEvent* event) {
  // F1 reaches the sheet from whichever field has the focus, as none of them takes it.
  if (event->key() == Qt::Key_F1 && event->modifiers() == Qt::NoModifier) {
    Help();
    return;
  }
  QDialog::keyPressEvent(event);
}

void PropertySheet::PageChanged(int index) {
  if (switching_ || index == current_) return;
  if (auto refusal = LeavePage(current_)) {
    // Back first, so the box stands over the page that keeps the bad value.
    ShowPage(current_);
    ShowRefusal(*refusal);
    FocusPage(current_);
    return;
  }
  current_ = index;
  FocusPage(index);
}

void PropertySheet::ShowPage(int index) {
  if (index < 0 || index >= pages_->count()) return;
  switching_ = true;
  pages_->setCurrentIndex(index);
  switching_ = false;
  current_ = index;
}

void PropertySheet::FocusPage(int index) {
  if (index < 0 || index >= static_cast<int>(focus_.size())) return;
  if (focus_[index] != nullptr) focus_[index]->setFocus();
}

void PropertySheet::ShowRefusal(const DialogRefusal& refusal) {
  ShowMessageBox(this, refusal.caption, refusal.text, MsgIcon::kError, MsgButtons::kOk);
}

}  // namespace zn::zncon
