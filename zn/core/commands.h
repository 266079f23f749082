// The console's command numbers and what each does, the start-up of the main window and its close.
#pragma once

#include <string>

#include "zn/core/console.h"

enum ConsoleCommand : int {
  IDM_ABOUT = 40001,
  IDM_EXIT = 40002,
  IDM_FILE_OPEN = 40004,
  IDM_FILE_SAVE = 40006,
  IDM_FILE_SAVEAS = 40007,
  IDM_FILE_CLOSE = 40008,
  IDM_FILE_NEW = 40009,
  IDM_TOOLS_ADDICON = 40010,
  IDM_TOOLS_DELICON = 40011,
  IDM_VIEW_HIDE = 40012,
  IDM_TOOLS_REXEC = 40013,
  IDM_TOOLS_KILL = 40014,
  IDM_VIEW_SHOW = 40015,
  IDM_TOOLS_TEST = 40016,
  IDM_U_STOP = 40018,
  IDM_U_RUN = 40019,
  IDM_U_PAUSE = 40020,
  IDM_U_PROPER = 40021,
  IDM_VIEW_REFRESH = 40022,
  IDM_EDIT_INSERT = 40023,
  IDM_EDIT_DELETE = 40025,
  IDM_PROJECT_SETTINGS = 40026,
  IDM_PROJECT_REGISTER = 40027,
  IDM_PROJECT_UNREGISTER = 40028,
  IDM_EDIT_NEXT = 40029,
  IDM_VIEW_TRACE = 40031,
  IDM_PROJECT_DISCONNECT = 40032,
  IDM_PROJECT_REFRESH = 40033,
  IDM_U_REXEC = 40036,
  IDM_U_KILL = 40037,
  IDM_U_BYE = 40038,
  IDM_U_VIEW = 40040,
};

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

// Caption "Zenthra Console - %s" and tray tip "ZTRCon(%s)" from the file title, "(untitled)" for none.
void UpdateTitle(Console& c, const std::string& file_title);
