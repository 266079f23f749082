// Adding units to the project's unit table and removing them. The unit map's stacking order is kept by
// the map model (unit_map.h); the commands that call these also bring it up to date.
#pragma once

#include <cstdint>

#include "common/unit_definition.h"
#include "zn/core/project.h"

namespace zn::core {

// The defaults of a new unit: all bytes zero, then name "UNKNOWN", host "localhost", port 1999,
// state NO ZUZI, start timeout 5, user "guest", position 100,100.
void UnitInit(common::UnitDefinition& unit);

// Appends a default unit at index count. Returns the new count, or 0 when the table holds 30 units
// (nothing changes then). The dirty flag is the caller's.
int32_t UnitInsert(Project& project);

// Removes the unit at index when it is highlighted (the user selected it), moving the units after it
// down one place and zeroing the slot that falls free. Returns 1 when removed; 0, with nothing changed,
// for an index that names no unit in use or a unit that is not highlighted.
int32_t UnitDelete(Project& project, int index);

}  // namespace zn::core
