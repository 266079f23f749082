// The console's user interface on widgets: the one interface the core reaches the user through,
// carried out by the main window, the map, the dialogs, the unit screens and the socket notifier.
#pragma once

#include <QPointer>
#include <array>
#include <map>
#include <memory>

#include "common/gui/screen_history.h"
#include "zn/core/console.h"
#include "zn/core/console_ui.h"
#include "zn/core/unit_summary.h"

class QMdiSubWindow;
class QSocketNotifier;

namespace zn::zncon {

class MainWindow;

class ConsoleView : public core::ConsoleUi {
 public:
  ConsoleView();
  ~ConsoleView() override;
  // REQUIRES: called once, before the core calls anything.
  void Attach(core::Console* console, MainWindow* window);

  core::MsgAnswer MessageBox(const std::string& caption, const std::string& text, core::MsgIcon icon,
                             core::MsgButtons buttons) override;
  std::optional<core::FileChoice> ChooseOpenFile(const core::FileChoice& current) override;
  std::optional<core::FileChoice> ChooseSaveFile(const core::FileChoice& current) override;
  std::optional<core::UnitSheetFields> UnitSheet(const core::UnitSheetFields& initial) override;
  std::optional<core::RexecSheetFields> RexecSheet(const core::RexecSheetFields& initial) override;
  std::optional<core::KillSheetFields> KillSheet(const core::KillSheetFields& initial) override;
  std::optional<core::SettingsFields> SettingsDialog(const core::SettingsFields& initial) override;
  void AboutBox() override;
  void RedrawMap() override;
  void RedrawUnit(int index) override;
  int TrackContextMenu(int x, int y, const core::ContextMenuEnabled& enabled) override;
  void SetCaption(const std::string& caption) override;
  void TrayIconAdd(const std::string& tip) override;
  void TrayIconSetTip(const std::string& tip) override;
  void TrayIconDelete() override;
  void ShowMainWindow(bool shown) override;
  void ShowTraceWindow(bool shown) override;
  void DeadlockReported(const std::string& text) override;
  void SocketNotifications(int fd, bool on) override;
  int OpenScreenWindow(int slot, const std::string& title) override;
  void RepaintScreenWindow(int handle) override;
  // Logged as the core does, and kept for the unit's tooltip.
  void LaunchedUnitEnded(int index, const std::string& unit, int exit_code) override;
  const core::ExitReports& exitReports() const { return exit_reports_; }
  // Keeps the rows the text scrolls off the unit's screen, for scrolling back.
  void UnitPrintedText(int index, const char* text) override;
  void CloseScreenWindow(int handle) override;
  void DestroyMainWindow() override;
  int SendCommand(int command) override;

  // The open screen window of a handle, nullptr for none.
  QMdiSubWindow* ScreenWindow(int handle) const;
  // The rows scrolled off the screen of a slot (the unit's index), kept while the window is closed too.
  const common::gui::ScreenHistory& History(int slot);

 private:
  // One open screen window: its slot, and the slot's buffer as the window reads it.
  // The entry lives until the window object is gone, so the window never reads a freed buffer pointer.
  struct Screen {
    int slot = 0;
    QMdiSubWindow* window = nullptr;
    const common::ScreenBuffer* buffer = nullptr;
    bool closed = false;  // closed, waiting for the window object to go
  };
  void OnSocketActivated(int fd);
  std::optional<core::FileChoice> ChooseFile(const core::FileChoice& current, bool save);

  core::Console* console_ = nullptr;
  MainWindow* window_ = nullptr;
  QPointer<QSocketNotifier> notifier_;
  QPointer<QSocketNotifier> launch_notifier_;  // the core's launchers (unit_launch.h)
  // One per screen slot, bound to the slot's buffer: a new buffer (another project) starts it afresh.
  struct SlotHistory {
    const common::ScreenBuffer* source = nullptr;
    common::gui::ScreenHistory rows;
  };
  std::array<SlotHistory, core::kMaxUnits> histories_;
  core::ExitReports exit_reports_;
  std::map<int, Screen> screens_;  // by handle; nodes stay put, so a window may keep &buffer
  int next_handle_ = 1;
  bool told_no_tray_ = false;
};

}  // namespace zn::zncon
