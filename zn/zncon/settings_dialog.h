// "Project Settings": the project's name and its queue server's host and port.
#pragma once

#include <QDialog>
#include <optional>

#include "zn/core/console_ui.h"
#include "zn/core/project.h"

class QLineEdit;

namespace zn::zncon {

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // project is what OK checks the typed values against; it is never changed. It must outlive the dialog.
  SettingsDialog(QWidget* owner, const core::SettingsFields& initial, const core::Project& project);

  core::SettingsFields Fields() const;

  // Closes only when the core takes the typed values; else shows the refusal and stays open.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  core::SettingsFields initial_;
  const core::Project& project_;
  QLineEdit* name_;
  QLineEdit* host_;
  QLineEdit* port_;
};

// Runs the dialog modally over owner: the fields when the user confirmed them, nothing on Cancel.
std::optional<core::SettingsFields> RunSettingsDialog(QWidget* owner, const core::SettingsFields& initial,
                                                      const core::Project& project);

}  // namespace zn::zncon
