// The about box (dialog 113): the program icon, what runhost95 is, OK and Cancel.
#pragma once

#include <QDialog>

namespace runhost95 {

class AboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* owner);

 protected:
  // Centred over its owner as it shows, when its frame size is known.
  void showEvent(QShowEvent* event) override;
};

// Runs the box modally over owner until OK (1) or Cancel (2); returns that button's identifier.
int RunAboutBox(QWidget* owner);

}  // namespace runhost95
