// "Project Settings": the project's name and its queue server's host and port.
#pragma once

#include <QDialog>
#include <optional>

#include "zn/core/console_ui.h"
#include "zn/core/project.h"

class QLineEdit;

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // project is what OK checks the typed values against; it is never changed. It must outlive the dialog.
  SettingsDialog(QWidget* owner, const zn::core::SettingsFields& initial, const zn::core::Project& project);

  zn::core::SettingsFields Fields() const;

  // Closes only when the core takes the typed values; else shows the refusal and stays open.
  void accept() override;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  zn::core::SettingsFields initial_;
  const zn::core::Project& project_;
  QLineEdit* name_;
  QLineEdit* host_;
  QLineEdit* port_;
};

// Runs the dialog modally over owner: the fields when the user confirmed them, nothing on Cancel.
std::optional<zn::core::SettingsFields> RunSettingsDialog(QWidget* owner, const zn::core::SettingsFields& initial,
                                                const zn::core::Project& project);
