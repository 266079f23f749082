// The about box (dialog 113): the program icon, what runhost95 is, OK and Cancel.
#pragma once

#include <QDialog>

namespace rexec::runhost95 {

class AboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* owner);

 protected:
  // Centred over its owner as it shows, when its frame size is known.
  void showEvent(QShowEvent* event) override;
};

// The box's buttons by their identifiers in the dialog template.
enum class AboutButton { kOk = 1, kCancel = 2 };

// Runs the box modally over owner until OK or Cancel; returns that button.
AboutButton RunAboutBox(QWidget* owner);

}  // namespace rexec::runhost95
