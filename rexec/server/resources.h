// runhost95's icons by resource number (101 program, 103 notification area, 111 trace window), each an
// SVG file built into the program as ":/runhost95/resources/icons/NNN.svg".
#pragma once

#include <QIcon>

namespace runhost95 {

// The icon drawn at the sizes the window system and the tray ask for; a null icon when there is no
// such picture.
QIcon ResourceIcon(int number);

}  // namespace runhost95
