// runhost95's command numbers: those of its menu and keys, and the two the notification-area icon sends.
#pragma once

inline constexpr int IDM_MESSAGES = 40001;
inline constexpr int IDM_ADDICON = 40002;
inline constexpr int IDM_EXIT = 40003;
inline constexpr int IDM_TEST = 40004;
inline constexpr int IDM_ABOUT = 40005;
// No menu item: the icon's double click and popup send these.
inline constexpr int IDM_SHOW = 112;
inline constexpr int IDM_HIDE = 113;
