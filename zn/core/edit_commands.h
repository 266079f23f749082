// The editing commands: Edit > Insert, Delete and Next, Unit > Properties and Project > Settings, with the
// unit's property sheet and the "Project Settings" dialog they run.
#pragma once

#include <optional>

#include "common/unit_definition.h"
#include "zn/core/console.h"

namespace zn::core {

// Edit > Insert (40023): a default unit appended on top of the map and drawn; nothing when the table is
// full.
void EditInsert(Console& c);

// Edit > Delete (40025): removes the selected unit when it is highlighted, repaints the map, and selects
// the unit that moved into its place (the first unit when the last one went; none when none is left).
// Logs "nothing to delete" and changes nothing otherwise.
void EditDelete(Console& c);

// Edit > Next (40029, Tab).
void EditNext(Console& c);

// The unit's property sheet on a working copy of units[index]: the working copy when the user confirmed
// with values the rules accept, nothing on Cancel. A refused OK shows its box and the sheet again, with
// the values as typed. Fields the user left as the sheet showed them keep the record's own value.
std::optional<common::UnitDefinition> UnitPropertiesSheet(Console& c, int index);

// Unit > Properties (40021), on the selected unit: its sheet, then the edited fields into the unit, the
// project marked changed and the map repainted.
void UnitProperties(Console& c);

// "Project Settings": true when OK stored the values (name, queue server, label, dirty flag), false on
// Cancel. A refused OK shows its box and the dialog again, with the values as typed.
bool ProjectSettingsDialog(Console& c);

// Project > Settings (40026): the dialog, then the whole map repainted for the new label.
void ProjectSettings(Console& c);

}  // namespace zn::core
