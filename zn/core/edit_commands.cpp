#include "zn/core/edit_commands.h"

#include <cstring>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "zn/core/dialog_rules.h"
#include "zn/core/unit_map.h"
#include "zn/core/unit_ops.h"

using namespace common;

namespace zn::core {

namespace {

// The fields the sheet edits. A state report that arrives while the modal sheet is open changes the
// unit's state and highlight; copying the whole working copy back would undo it.
void CopyEditedFields(const UnitDefinition& from, UnitDefinition& to) {
  std::memcpy(to.name, from.name, sizeof to.name);
  to.unit_id = from.unit_id;
  std::memcpy(to.host, from.host, sizeof to.host);
  std::memcpy(to.command_line, from.command_line, sizeof to.command_line);
  to.port = from.port;
  std::memcpy(to.user, from.user, sizeof to.user);
  std::memcpy(to.password, from.password, sizeof to.password);
}

}  // namespace

void EditInsert(Console& c) {
  int count = UnitInsert(c.project);
  if (count <= 0) return;
  StackingOrderInsert(c.map, count);
  c.timeline.StateReported(count - 1, FieldText(c.project.units[count - 1].name),
                           c.project.units[count - 1].state);
  TraceLog("Unit UNKNOWN - insterted");
  c.project.dirty = 1;
  DrawUnitNow(c, count - 1);
}

void EditDelete(Console& c) {
  TraceLog("IDM_EDIT_DELETE ");
  int old_count = c.project.count;
  int index = c.selected_unit;
  if (!UnitDelete(c.project, index)) {
    TraceLog("nothing to delete");
    return;
  }
  StackingOrderDelete(c.map, index, old_count);
  c.timeline.RemoveUnit(index);  // its rows follow the units, as the map's order does
  c.project.dirty = 1;
  InvalidateMap(c);
  c.selected_unit = index - 1;
  SelectNextUnit(c);
}

void EditNext(Console& c) {
  SelectNextUnit(c);
}

std::optional<UnitDefinition> UnitPropertiesSheet(Console& c, int index) {
  if (index < 0 || index >= c.project.count) return std::nullopt;
  const UnitDefinition& unit = c.project.units[index];
  const UnitSheetFields shown = UnitSheetFieldsFrom(unit);
  UnitSheetFields fields = shown;
  for (;;) {
    std::optional<UnitSheetFields> typed = c.ui->UnitSheet(fields);
    if (!typed) return std::nullopt;
    UnitDefinition working = unit;
    if (auto refusal = ApplyUnitSheet(*typed, working, &c.project, index)) {
      c.ui->MessageBox(refusal->caption, refusal->text, MsgIcon::kError, MsgButtons::kOk);
      fields = *typed;
      continue;
    }
    // A page the user never changed leaves its fields as they were: a value the sheet would cut (a
    // 14-character password from a file) survives an edit of another field.
    if (typed->host == shown.host) std::memcpy(working.host, unit.host, sizeof working.host);
    if (typed->command_line == shown.command_line) {
      std::memcpy(working.command_line, unit.command_line, sizeof working.command_line);
    }
    if (typed->user == shown.user) std::memcpy(working.user, unit.user, sizeof working.user);
    if (typed->password == shown.password)
      std::memcpy(working.password, unit.password, sizeof working.password);
    return working;
  }
}

void UnitProperties(Console& c) {
  if (!c.HasSelection()) return;
  int index = c.selected_unit;
  TraceLog("IDM_U_PROPER %d", index);
  std::optional<UnitDefinition> edited = UnitPropertiesSheet(c, index);
  if (!edited) return;
  CopyEditedFields(*edited, c.project.units[index]);
  c.project.dirty = 1;
  InvalidateMap(c);
}

bool ProjectSettingsDialog(Console& c) {
  SettingsFields fields = SettingsFieldsFrom(c.project);
  for (;;) {
    std::optional<SettingsFields> typed = c.ui->SettingsDialog(fields);
    if (!typed) return false;
    auto refusal = ApplyProjectSettings(*typed, c.project);
    if (!refusal) return true;
    c.ui->MessageBox(refusal->caption, refusal->text, MsgIcon::kError, MsgButtons::kOk);
    fields = *typed;
  }
}

void ProjectSettings(Console& c) {
  ProjectSettingsDialog(c);
  InvalidateMap(c);
}

}  // namespace zn::core
