// The console's table of unit screens: one ScreenBuffer per unit while the project is registered,
// the printed text that fills them, and the keys typed into them.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zn/core/console.h"

namespace zn::core {

// All 30 slots emptied; called once connected, before the project definition goes out, when no slot
// holds anything (a window or buffer left over is closed and freed all the same).
void UnitScreensReset(Console& c);

// Slot i: unit index i and a new blank buffer. The window field is left as it is.
void UnitScreenEnsure(Console& c, int i);

// Slot i takes a 2008-byte image (a missing buffer is created first; a short or absent image leaves
// the buffer as it is). The cursor is clamped into the screen. An open window is repainted.
void UnitScreenLoad(Console& c, int i, const void* image, size_t len);

// Printed text into slot i; a slot without a buffer gets a blank one first. An open window is repainted.
void UnitScreenAppend(Console& c, int slot, const char* text);

// Every window closed, every buffer freed, every slot zero (on leaving the queue server).
void UnitsScreensCleanUp(Console& c);

// The same without the log line: for the console's project defaults.
void UnitScreensEmpty(Console& c);

// Printed text from the queue server, from address src, goes to the unit whose ID is src's low byte:
// PrintedTextTarget finds it and logs the text (-1: no such unit, the text is dropped); after the
// acknowledgement PrintedTextAppend writes it into that unit's screen.
int PrintedTextTarget(Console& c, uint16_t src, const char* text);
void PrintedTextAppend(Console& c, int index, const char* text);

// Unit > View screen on the selected unit. A slot without a buffer (before registration) opens a
// blank screen.
void UnitScreenView(Console& c);

// The view reports that the user closed the screen window of slot.
void UnitScreenWindowClosed(Console& c, int slot);

// A character typed into the screen of slot: sent to the unit as MSG_KEY when it waits for input
// (UNIT_SCANF), else dropped. True when it was sent.
bool ForwardKey(Console& c, int character, int slot);

}  // namespace zn::core
