// The about box: what the console is and its version.
#pragma once

#include <QDialog>

namespace zn::zncon {

class AboutDialog : public QDialog {
  Q_OBJECT

 public:
  explicit AboutDialog(QWidget* owner);

 protected:
  void showEvent(QShowEvent* event) override;
};

// Shows the box modally over owner until OK or Cancel.
void RunAboutBox(QWidget* owner);

}  // namespace zn::zncon
