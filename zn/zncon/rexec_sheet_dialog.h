// The two Tools sheets of remote execution: "Remote Execute (Run)" starts a command line on a host's
// remote-execute server, "Remote Execute (Kill)" ends a process there by its token. They share their
// pages' make-up (property_sheet.h) and their Help.
#pragma once

#include <optional>

#include "zn/core/console_ui.h"
#include "zn/zncon/property_sheet.h"

namespace zn::zncon {

// "Remote Execute (Run)": General (host, command line) and Advanced (port, user, password).
class RexecSheetDialog : public PropertySheet {
  Q_OBJECT

 public:
  RexecSheetDialog(QWidget* owner, const core::RexecSheetFields& initial);

  core::RexecSheetFields Fields() const;

 protected:
  std::optional<core::DialogRefusal> LeavePage(int index) const override;
  std::optional<core::PageRefusal> CheckPages() const override;
  void Help() override;

 private:
  core::RexecSheetFields initial_;
  HostCommandPage general_;
  AdvancedPage advanced_;
};

// Runs the sheet modally over owner: the fields when the user confirmed them, nothing on Cancel.
std::optional<core::RexecSheetFields> RunRexecSheet(QWidget* owner, const core::RexecSheetFields& initial);

// "Remote Execute (Kill)": General (host, PID in hex; the PID has the focus) and Advanced (the port has
// the focus).
class KillSheetDialog : public PropertySheet {
  Q_OBJECT

 public:
  KillSheetDialog(QWidget* owner, const core::KillSheetFields& initial);

  core::KillSheetFields Fields() const;

 protected:
  std::optional<core::DialogRefusal> LeavePage(int index) const override;
  std::optional<core::PageRefusal> CheckPages() const override;
  void Help() override;

 private:
  core::KillSheetFields initial_;
  HostPidPage general_;
  AdvancedPage advanced_;
};

// Runs the sheet modally over owner: the fields when the user confirmed them, nothing on Cancel.
std::optional<core::KillSheetFields> RunKillSheet(QWidget* owner, const core::KillSheetFields& initial);

}  // namespace zn::zncon
