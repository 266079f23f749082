// Message boxes as QMessageBox.
#include "zn/zncon/message_box.h"

#include <QMessageBox>
#include <QString>

using namespace zn::core;

namespace zn::zncon {

namespace {

QMessageBox::Icon BoxIcon(MsgIcon icon) {
  switch (icon) {
    case MsgIcon::kError:
      return QMessageBox::Critical;
    case MsgIcon::kWarning:
      return QMessageBox::Warning;
    case MsgIcon::kInformation:
      return QMessageBox::Information;
    case MsgIcon::kQuestion:
      return QMessageBox::Question;
    case MsgIcon::kNone:
      break;
  }
  return QMessageBox::NoIcon;
}

struct ButtonSet {
  QMessageBox::StandardButtons buttons;
  QMessageBox::StandardButton first;   // the default button
  QMessageBox::StandardButton escape;  // what Escape and the close button press
};

ButtonSet Buttons(MsgButtons buttons) {
  switch (buttons) {
    case MsgButtons::kOkCancel:
      return {QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Cancel};
    case MsgButtons::kYesNo:
      return {QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes, QMessageBox::No};
    case MsgButtons::kYesNoCancel:
      return {QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, QMessageBox::Yes,
              QMessageBox::Cancel};
    case MsgButtons::kOk:
      break;
  }
  return {QMessageBox::Ok, QMessageBox::Ok, QMessageBox::Ok};
}

// What a result of exec() answers. A box closed other than by its buttons counts as its escape button.
MsgAnswer Answer(int pressed, QMessageBox::StandardButton escape) {
  switch (pressed) {
    case QMessageBox::Ok:
      return MsgAnswer::kOk;
    case QMessageBox::Yes:
      return MsgAnswer::kYes;
    case QMessageBox::No:
      return MsgAnswer::kNo;
    case QMessageBox::Cancel:
      return MsgAnswer::kCancel;
    default:
      break;
  }
  if (escape == QMessageBox::Ok) return MsgAnswer::kOk;
  if (escape == QMessageBox::No) return MsgAnswer::kNo;
  return MsgAnswer::kCancel;
}

}  // namespace

MsgAnswer ShowMessageBox(QWidget* owner, const std::string& caption, const std::string& text, MsgIcon icon,
                         MsgButtons buttons) {
  const ButtonSet set = Buttons(buttons);
  QMessageBox box(BoxIcon(icon), QString::fromStdString(caption), QString::fromStdString(text), set.buttons,
                  owner);
  box.setObjectName(QLatin1String(kMessageBoxObjectName));
  // Unit names, hosts and command lines reach these texts; none of them is markup.
  box.setTextFormat(Qt::PlainText);
  box.setWindowModality(Qt::ApplicationModal);
  box.setDefaultButton(set.first);
  box.setEscapeButton(set.escape);
  return Answer(box.exec(), set.escape);
}

}  // namespace zn::zncon
