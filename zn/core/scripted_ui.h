// A user interface for tests: it records every call the core makes and answers from a script.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "zn/core/console.h"
#include "zn/core/console_ui.h"
#include "zn/core/silent_ui.h"  // the do-nothing base its users' fakes derive from

namespace zn::core {

class ScriptedUi : public ConsoleUi {
 public:
  struct Box {
    std::string caption;
    std::string text;
    MsgIcon icon;
    MsgButtons buttons;
  };

  // Answers handed out in order; when a queue is empty the default answers (OK for an OK box, else
  // default_answer; nothing for choosers and sheets) are given.
  std::deque<MsgAnswer> answers;
  MsgAnswer default_answer = MsgAnswer::kCancel;
  std::deque<std::optional<FileChoice>> open_choices;
  std::deque<std::optional<FileChoice>> save_choices;
  std::deque<std::optional<UnitSheetFields>> unit_sheets;
  std::deque<std::optional<RexecSheetFields>> rexec_sheets;
  std::deque<std::optional<KillSheetFields>> kill_sheets;
  std::deque<std::optional<SettingsFields>> settings;
  std::deque<int> context_choices;

  // What was asked and shown.
  std::vector<Box> boxes;
  std::vector<std::string> calls;  // one line per call, e.g. "RedrawUnit 2", "SetCaption ..."
  std::vector<UnitSheetFields> unit_sheets_shown;
  std::vector<RexecSheetFields> rexec_sheets_shown;
  std::vector<KillSheetFields> kill_sheets_shown;
  std::vector<SettingsFields> settings_shown;
  std::vector<std::pair<int, std::string>> printed;  // (unit index, text)
  std::vector<std::string> deadlocks;                // the reports, in order
  std::string caption;
  std::string tray_tip;
  bool tray_icon = false;
  bool trace_shown = true;
  bool window_shown = true;
  bool destroyed = false;
  int notify_fd = -1;  // socket whose notifications are on, -1 = off
  int next_window = 1;
  std::vector<int> open_windows;
  int repaints = 0;
  // Called at each message box before it answers (a test can act "while the box is up").
  std::function<void(const Box&)> on_box;

  // The console whose commands SendCommand carries out (recorded as "SendCommand N"); until then a
  // sent command does nothing and gives 0.
  void Attach(Console* console) { console_ = console; }

  MsgAnswer MessageBox(const std::string& caption, const std::string& text, MsgIcon icon,
                       MsgButtons buttons) override;
  std::optional<FileChoice> ChooseOpenFile(const FileChoice& current) override;
  std::optional<FileChoice> ChooseSaveFile(const FileChoice& current) override;
  std::optional<UnitSheetFields> UnitSheet(const UnitSheetFields& initial) override;
  std::optional<RexecSheetFields> RexecSheet(const RexecSheetFields& initial) override;
  std::optional<KillSheetFields> KillSheet(const KillSheetFields& initial) override;
  std::optional<SettingsFields> SettingsDialog(const SettingsFields& initial) override;
  void AboutBox() override;
  void RedrawMap() override;
  void RedrawUnit(int index) override;
  int TrackContextMenu(int x, int y, const ContextMenuEnabled& enabled) override;
  void SetCaption(const std::string& text) override;
  void TrayIconAdd(const std::string& tip) override;
  void TrayIconSetTip(const std::string& tip) override;
  void TrayIconDelete() override;
  void ShowMainWindow(bool shown) override;
  void ShowTraceWindow(bool shown) override;
  void SocketNotifications(int fd, bool on) override;
  int OpenScreenWindow(int slot, const std::string& title) override;
  void RepaintScreenWindow(int handle) override;
  void CloseScreenWindow(int handle) override;
  void UnitPrintedText(int index, const char* text) override;
  void DeadlockReported(const std::string& text) override { deadlocks.push_back(text); }
  void DestroyMainWindow() override;
  int SendCommand(int command) override;

  // True when a box with this caption and text was shown.
  bool Shown(const std::string& box_caption, const std::string& text) const;
  int CountCalls(const std::string& prefix) const;

 private:
  Console* console_ = nullptr;
};

// The message loop's part for the queue socket: while notifications are on and the socket is
// readable, hands it to OnQueueSocketEvent. Stops when until() holds or after timeout_ms; returns
// whether until() held.
bool PumpQueue(Console& c, ScriptedUi& ui, int timeout_ms, const std::function<bool()>& until);

}  // namespace zn::core
