// runhost95's command numbers: those of its menu and keys, and the two the notification-area icon sends.
// The names and numbers are the design's own, so menus, keys and tests name a command alike.
#pragma once

namespace rexec::runhost95 {

inline constexpr int IDM_MESSAGES = 40001;  // View > Messages, Ctrl+M: show or hide the trace window
inline constexpr int IDM_ADDICON = 40002;   // Tools > Add Icon: put the notification-area icon up (again)
inline constexpr int IDM_EXIT = 40003;      // File > Exit, F10: end the server
inline constexpr int IDM_TEST = 40004;      // Tools > Test, Ctrl+T: log the icon sizes
inline constexpr int IDM_ABOUT = 40005;     // Help > About: the about box
// No menu item: the icon's double click and popup send these.
inline constexpr int IDM_SHOW = 112;  // show the main window
inline constexpr int IDM_HIDE = 113;  // hide it; the icon stays

}  // namespace rexec::runhost95
