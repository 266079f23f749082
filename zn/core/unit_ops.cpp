// Insertion and removal of units in the project document.
#include "zn/core/unit_ops.h"

#include <cstring>

using namespace common;

namespace zn::core {

void UnitInit(UnitDefinition& unit) {
  unit = UnitDefaults();
}

int32_t UnitInsert(Project& project) {
  if (project.count >= kProjectUnits) return 0;
  UnitInit(project.units[project.count]);
  return ++project.count;
}

int32_t UnitDelete(Project& project, int index) {
  // Any index outside the units in use is refused, not only -1: a stale selection must never reach
  // past the table.
  if (index < 0 || index >= project.count) return 0;
  if (project.units[index].highlighted == 0) return 0;
  const int last = project.count - 1;
  if (index < last) {
    std::memmove(&project.units[index], &project.units[index + 1],
                 static_cast<size_t>(last - index) * sizeof(UnitDefinition));
  }
  // The slot that falls free holds no stale copy of the last unit.
  std::memset(&project.units[last], 0, sizeof(UnitDefinition));
  project.count = last;
  return 1;
}

}  // namespace zn::core
