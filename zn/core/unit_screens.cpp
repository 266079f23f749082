// The unit-screen table of the console.
#include "zn/core/unit_screens.h"

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "zn/core/queue_link.h"

using namespace common;

namespace zn::core {

namespace {

bool ValidSlot(int i) {
  return i >= 0 && i < kMaxUnits;
}

void EmptySlot(Console& c, UnitScreen& slot) {
  if (slot.window != 0) {
    c.ui->CloseScreenWindow(slot.window);
    slot.window = 0;
  }
  slot.buffer.reset();
  slot.unit_index = 0;
}

void Repaint(Console& c, const UnitScreen& slot) {
  if (slot.window != 0) c.ui->RepaintScreenWindow(slot.window);
}

}  // namespace

void UnitScreensReset(Console& c) {
  for (auto& slot : c.screens) EmptySlot(c, slot);
}

void UnitScreenEnsure(Console& c, int i) {
  if (!ValidSlot(i)) return;
  c.screens[i].unit_index = i;
  c.screens[i].buffer = ScreenBufferNew();
}

void UnitScreenLoad(Console& c, int i, const void* image, size_t len) {
  if (!ValidSlot(i)) return;
  UnitScreen& slot = c.screens[i];
  if (!slot.buffer) UnitScreenEnsure(c, i);
  if (image == nullptr) return;
  if (ScreenBufferLoad(slot.buffer.get(), image, len)) Repaint(c, slot);
}

void UnitScreenAppend(Console& c, int i, const char* text) {
  if (!ValidSlot(i)) return;
  UnitScreen& slot = c.screens[i];
  // Text can reach a slot that has no buffer when the document was replaced while the connection
  // stayed up; the unit still gets its screen rather than losing what it printed.
  if (!slot.buffer) UnitScreenEnsure(c, i);
  ScreenBufferAppend(slot.buffer.get(), text);
  Repaint(c, slot);
}

void UnitsScreensCleanUp(Console& c) {
  TraceLog("UnitsScreensCleanUp()");
  UnitScreensEmpty(c);
}

void UnitScreensEmpty(Console& c) {
  for (auto& slot : c.screens) EmptySlot(c, slot);
}

int PrintedTextTarget(Console& c, uint16_t src, const char* text) {
  const int index = FindUnitIndex(c.project, src);
  if (index >= 0) TraceLog("%s>%s", FieldText(c.project.units[index].name).c_str(), text);
  return index;
}

void PrintedTextAppend(Console& c, int index, const char* text) {
  if (index < 0 || index >= c.project.count) return;
  UnitScreenAppend(c, index, text);
  c.ui->UnitPrintedText(index, text);
}

void UnitScreenView(Console& c) {
  if (!c.HasSelection()) return;
  TraceLog("VIEW Screen");
  const int i = c.selected_unit;
  UnitScreen& slot = c.screens[i];
  if (slot.window != 0) {
    c.ui->MessageBox("UnitWindowCreate", "Can not CReate Unit Window", MsgIcon::kNone, MsgButtons::kOk);
    return;
  }
  // Before registration the slot has no buffer; the window then shows a blank screen.
  if (!slot.buffer) UnitScreenEnsure(c, i);
  slot.window = c.ui->OpenScreenWindow(i, FieldText(c.project.units[i].name));
}

void UnitScreenWindowClosed(Console& c, int slot) {
  if (ValidSlot(slot)) c.screens[slot].window = 0;
}

bool ForwardKey(Console& c, int character, int slot) {
  if (!ValidSlot(slot)) return false;
  const int index = c.screens[slot].buffer ? c.screens[slot].unit_index : slot;
  if (index < 0 || index >= c.project.count) return false;
  const UnitDefinition& unit = c.project.units[index];
  if (unit.state != UNIT_SCANF) return false;
  const uint16_t address = static_cast<uint16_t>(unit.unit_id + c.queue.proid);
  const int32_t code = character;
  SendNoReply(c, address, MSG_KEY, &code, sizeof code);
  TraceLog("sent to ZUZI %s KEY:%c", FieldText(unit.name).c_str(), character);
  return true;
}

}  // namespace zn::core
