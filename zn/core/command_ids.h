// The numbers of the main window's commands, as the menus, the accelerators, the tray, the unit map and
// the core's own prompts send them. A header of its own, so the modules below the dispatcher can name
// a command without depending on it.
#pragma once

namespace zn::core {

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
  // The view's own: Project > Start All Units, Stop All, Bye All (all_units.h).
  IDM_PROJECT_START_ALL = 40041,
  IDM_PROJECT_STOP_ALL = 40042,
  IDM_PROJECT_BYE_ALL = 40043,
};

}  // namespace zn::core
