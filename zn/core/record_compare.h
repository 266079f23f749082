// Whether the unit records a queue server holds for a project are the console's own: the fields that
// decide what a start runs and where (name, host, port, command line), unit by unit ID. Anyone the
// server allows can register a project's name first, so what it holds is never taken for a start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/unit_definition.h"
#include "zn/core/project.h"

namespace zn::core {

// One field that differs; a unit missing on one side has field "unit" and "(none)" on that side.
struct RecordDifference {
  uint16_t unit_id = 0;
  std::string field;  // "name", "host", "port", "command line" or "unit"
  std::string file_value;
  std::string hub_value;
};

// The differences between the project's units and the server's records, the project's units first in
// their order, then the records the project does not have. Empty when both hold the same units.
std::vector<RecordDifference> CompareUnitRecords(const Project& project,
                                                 const std::vector<common::UnitDefinition>& hub);

// True when the record is the unit's (same ID and every compared field equal).
bool SameUnitRecord(const common::UnitDefinition& ours, const common::UnitDefinition& theirs);

// The lines of the console's box: "unit 3, command line: 'a' in the file, 'b' at ZUZI"; at most
// max_lines, then one line that counts the rest. Control characters are shown escaped.
std::string DifferencesText(const std::vector<RecordDifference>& differences, size_t max_lines = 12);

}  // namespace zn::core
