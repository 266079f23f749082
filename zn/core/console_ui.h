// The one way the console's core reaches the user. zncon implements it with widgets, znrun without a
// user, the tests with a script that records every call and answers from a list.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace zn::core {

// Message boxes: the icon shown and the buttons offered; the answer is the button pressed.
enum class MsgIcon { kNone, kError, kWarning, kInformation, kQuestion };
enum class MsgButtons { kOk, kOkCancel, kYesNo, kYesNoCancel };
enum class MsgAnswer { kOk, kCancel, kYes, kNo };

// A file chosen in the open or save chooser: its full path and the title shown in the caption.
struct FileChoice {
  std::string path;
  std::string file_title;
};

// The sheets and dialogs show and return the texts of their fields as typed; the core turns them
// into record values with the rules of dialog_rules.h (unit sheet, settings) and rexec_client.h (the
// two remote-execute sheets). A view may use the same rules to keep a sheet open on a bad value.

// The unit's property sheet ("Unit", "Remote", "Advanced" pages); the title is the unit's name.
struct UnitSheetFields {
  std::string title;
  std::string name;
  std::string unit_id;
  std::string host;
  std::string command_line;
  std::string port;
  std::string user;
  std::string password;
};

// "Remote Execute (Run)": General (host, command line) and Advanced (port, user, password).
struct RexecSheetFields {
  std::string host;
  std::string command_line;
  std::string port;
  std::string user;
  std::string password;
};

// "Remote Execute (Kill)": General (host, PID in lower-case hex) and Advanced (port, user, password).
struct KillSheetFields {
  std::string host;
  std::string pid;
  std::string port;
  std::string user;
  std::string password;
};

// "Project Settings": project name, queue-server host and port.
struct SettingsFields {
  std::string name;
  std::string host;
  std::string port;
};

// The unit map's context menu: the ten items in order (Stop, Run, Pause, Bye, -, Rexec, Kill, -,
// View screen, Properties); separators are never enabled.
inline constexpr int kContextMenuItems = 10;
using ContextMenuEnabled = std::array<bool, kContextMenuItems>;

class ConsoleUi {
 public:
  virtual ~ConsoleUi() = default;

  // A modal message box owned by the main window.
  virtual MsgAnswer MessageBox(const std::string& caption, const std::string& text, MsgIcon icon,
                               MsgButtons buttons) = 0;

  // File choosers, starting from current; nothing when the user cancelled.
  virtual std::optional<FileChoice> ChooseOpenFile(const FileChoice& current) = 0;
  virtual std::optional<FileChoice> ChooseSaveFile(const FileChoice& current) = 0;

  // Modal sheets and dialogs: the fields as the user confirmed them, nothing on Cancel.
  virtual std::optional<UnitSheetFields> UnitSheet(const UnitSheetFields& initial) = 0;
  virtual std::optional<RexecSheetFields> RexecSheet(const RexecSheetFields& initial) = 0;
  virtual std::optional<KillSheetFields> KillSheet(const KillSheetFields& initial) = 0;
  virtual std::optional<SettingsFields> SettingsDialog(const SettingsFields& initial) = 0;
  virtual void AboutBox() = 0;

  // The unit map: repaint everything (with erase), or draw one unit (index into the unit table) now.
  virtual void RedrawMap() = 0;
  virtual void RedrawUnit(int index) = 0;
  // Shows the context menu at map position x, y; returns the chosen command number, 0 for none.
  virtual int TrackContextMenu(int x, int y, const ContextMenuEnabled& enabled) = 0;

  // Main window caption, tray icon and its tip, window shown or hidden, trace window and its check mark.
  virtual void SetCaption(const std::string& caption) = 0;
  virtual void TrayIconAdd(const std::string& tip) = 0;
  virtual void TrayIconSetTip(const std::string& tip) = 0;
  virtual void TrayIconDelete() = 0;
  virtual void ShowMainWindow(bool shown) = 0;
  virtual void ShowTraceWindow(bool shown) = 0;

  // Socket notifications (readable, closed) for the queue-server socket fd: on, or off. While they are
  // on, the view calls OnQueueSocketEvent when fd is readable or closed.
  virtual void SocketNotifications(int fd, bool on) = 0;

  // Screen windows of the screen table. Open returns a non-zero handle (0 when it could not be
  // created); the view calls UnitScreenWindowClosed when the user closes one.
  virtual int OpenScreenWindow(int slot, const std::string& title) = 0;
  virtual void RepaintScreenWindow(int handle) = 0;
  virtual void CloseScreenWindow(int handle) = 0;
  // Text a unit printed, after it went into the unit's screen (index into the unit table). A front
  // end without screen windows (znrun) shows it from here; a windowed one need not override it.
  virtual void UnitStateReported(int index) { (void)index; }  // after every state notification
  // The queue server found that no unit of the project can go on; text names who waits for whom.
  virtual void DeadlockReported(const std::string& text) { (void)text; }
  virtual void UnitPrintedText(int index, const char* text) {
    (void)index;
    (void)text;
  }
  // A line "[UNIT] text" of a unit the console started itself (srun:, ssh:), and that unit's end with
  // its exit code (128 + N for signal N, -1 not known); index is -1 when the unit is no longer in the
  // table. Both go to the trace log unless a front end shows them its own way.
  virtual void LaunchedUnitOutput(int index, const std::string& line);
  virtual void LaunchedUnitEnded(int index, const std::string& unit, int exit_code);

  // The close handling has decided to end: the main window goes away and the program ends.
  virtual void DestroyMainWindow() = 0;

  // The core's own way to a command of the main window (the save prompt's File > Save): the view hands
  // it to DispatchCommand on its console as the menu item would, and returns the command's result.
  virtual int SendCommand(int command) = 0;  // the main window's command, as a menu sends it; its result
};

}  // namespace zn::core
