// runhost95's icons by resource number (101 program, 103 notification area, 111 trace window), each an
// SVG file built into the program as ":/runhost95/resources/icons/NNN.svg".
#pragma once

#include <QIcon>

namespace rexec::runhost95 {

inline constexpr int kProgramIcon = 101;  // the window's and the about box's icon, 32x32
inline constexpr int kTrayIcon = 103;     // the notification-area icon, 16x16
inline constexpr int kTraceIcon = 111;    // the trace window's icon, 16x16

// The icon drawn at the sizes the window system and the tray ask for; a null icon when there is no
// such picture.
QIcon ResourceIcon(int number);

}  // namespace rexec::runhost95
