// The console's command dispatcher: what each command number (command_ids.h) does, the start-up of
// the main window and its close.
#pragma once

#include <string>

#include "zn/core/command_ids.h"
#include "zn/core/console.h"
#include "zn/core/window_title.h"

namespace zn::core {

// True for the numbers the command table handles; others get the view's default processing.
bool IsConsoleCommand(int command);

// Carries out one command. The result is the command's: 1 or 0 for File > Save and Save As (saved or
// not), 0 for every other command.
int DispatchCommand(Console& c, int command);

// The main window's creation and the start-up steps after it: caption, tools unit, project defaults,
// the project named by startup_path loaded (a path in double quotes is taken without them), the tray
// icon put up and the trace window hidden.
void ConsoleStart(Console& c, const std::string& startup_path);

// How the close treats units whose programs still run: the user is asked (the menus, F10, the close
// box, the tray's Exit), or they are left as they are (an end asked for by a signal).
enum class LiveUnitsOnClose { kAsk, kLeave };

// The close of the main window. A dirty project is offered for saving; then, when asked for, units
// still running are offered for ending (exit_units.h): Yes ends them, No leaves them running and
// registered. Cancel in either keeps the console running (false). Otherwise the queue-server
// connection is dropped, the tray icon removed and the main window destroyed (true); units_left
// says how many units the console leaves running.
bool ConsoleClose(Console& c, LiveUnitsOnClose live = LiveUnitsOnClose::kAsk);

// A character typed into the main window itself: counted and logged.
void MainWindowChar(Console& c);

}  // namespace zn::core
