// The console's command dispatcher: what each command number (command_ids.h) does, the start-up of
// the main window and its close.
#pragma once

#include <string>

#include "zn/core/command_ids.h"
#include "zn/core/console.h"
#include "zn/core/window_title.h"

// True for the numbers the command table handles; others get the view's default processing.
bool IsConsoleCommand(int command);

// Carries out one command. The result is the command's: 1 or 0 for File > Save and Save As (saved or
// not), 0 for every other command.
int DispatchCommand(Console& c, int command);

// The main window's creation and the start-up steps after it: caption, tools unit, project defaults,
// the project named by startup_path loaded (a path in double quotes is taken without them), the tray
// icon put up and the trace window hidden.
void ConsoleStart(Console& c, const std::string& startup_path);

// The close of the main window (File > Exit, F10, the close box, the tray's Exit). A dirty project is
// offered for saving; Cancel keeps the console running (false). Otherwise the queue-server connection
// is dropped, the tray icon removed and the main window destroyed (true).
bool ConsoleClose(Console& c);

// A character typed into the main window itself: counted and logged.
void MainWindowChar(Console& c);
