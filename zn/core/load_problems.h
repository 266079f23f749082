// Why a project file does not say what its user meant: the lines the loader skips and the units the
// queue server would create no unit for. The console logs these and loads the rest; znrun
// refuses a file that has any.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/unit_definition.h"

namespace zn::core {

struct LoadProblem {
  int line = 0;  // 1-based line number in the file
  std::string reason;
};

// "line 4: unit ID 0 (a unit ID is 1 to 255)".
std::string LoadProblemText(const LoadProblem& problem);

// Why a line that is not a comment is no record line the loader takes, or empty when it is one.
// Besides the short line and the line without a double quote, a line is refused whose saved form
// would read back as something else: a double quote inside one of the eight fields before the
// command line (the command line would begin there), or a name that begins with "#" (the saved line
// would be a comment).
std::string RecordLineProblem(std::string_view line);

// A unit loaded so far, with the line it came from.
struct LoadedUnit {
  const common::UnitDefinition* unit = nullptr;
  int line = 0;
};

// Why the queue server would create no unit for unit, given the units before it: an ID of 0 or above
// 255, or an ID or name another unit has already. Empty when the server takes it.
std::string UnitProblem(const common::UnitDefinition& unit, const std::vector<LoadedUnit>& before);

// The reason for a record line after the 30th unit.
std::string PastLastUnitProblem(int max_units);

}  // namespace zn::core
