// The reasons the project file's loader gives for what it does not take as written.
#include "zn/core/load_problems.h"

#include <algorithm>

#include "common/fixed_text.h"

using namespace common;

namespace zn::core {

namespace {

// The separators of the loader's scan ("C" locale blanks).
bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

std::string LoadProblemText(const LoadProblem& problem) {
  return "line " + std::to_string(problem.line) + ": " + problem.reason;
}

std::string RecordLineProblem(std::string_view line) {
  // The loader's scan ends at a zero byte, so this does too.
  line = line.substr(0, std::min(line.size(), line.find('\0')));
  // The eight fields before the command line; numbers are tokens here too, since a number that does
  // not scan counts as a missing field below.
  size_t pos = 0;
  size_t name_start = std::string_view::npos;
  int fields = 0;
  for (; fields < 8; ++fields) {
    while (pos < line.size() && IsBlank(line[pos])) ++pos;
    if (pos >= line.size()) break;
    if (fields == 0) name_start = pos;
    const size_t start = pos;
    while (pos < line.size() && !IsBlank(line[pos])) ++pos;
    const std::string_view token = line.substr(start, pos - start);
    // The command line began before its place: fields are missing in front of it.
    if (token[0] == '"') break;
    if (token.find('"') != std::string_view::npos) {
      return "a double quote inside field " + std::to_string(fields + 1) +
             " (only the command line, the 9th field, is quoted)";
    }
    const bool numeric = fields == 1 || fields == 2 || fields == 3 || fields == 5;
    if (numeric) {
      size_t d = (token[0] == '+' || token[0] == '-') ? 1 : 0;
      if (d >= token.size() || token[d] < '0' || token[d] > '9') break;
      // "12ab" scans as 12 and leaves "ab" for the next field: the line would not say what it seems.
      for (; d < token.size(); ++d) {
        if (token[d] < '0' || token[d] > '9') {
          return "field " + std::to_string(fields + 1) + " '" + std::string(token) + "' is not a number";
        }
      }
    }
  }
  if (fields < 8) {
    return "too few fields: " + std::to_string(fields) +
           " of the 8 before the command line (name, ID, x, y, host, port, user, password)";
  }
  if (line.find('"') == std::string_view::npos)
    return "no double quote (the command line is written in double quotes)";
  if (line[name_start] == '#') return "the name begins with \"#\", so the line would be saved as a comment";
  return "";
}

std::string UnitProblem(const UnitDefinition& unit, const std::vector<LoadedUnit>& before) {
  if (unit.unit_id == 0) return "unit ID 0 (a unit ID is 1 to 255)";
  if (unit.unit_id > 255) return "unit ID " + std::to_string(unit.unit_id) + " is above 255";
  const std::string name = FieldText(unit.name);
  for (const LoadedUnit& other : before) {
    if (other.unit->unit_id == unit.unit_id) {
      return "unit ID " + std::to_string(unit.unit_id) + " is already used by " +
             FieldText(other.unit->name) + " on line " + std::to_string(other.line);
    }
    if (FieldText(other.unit->name) == name) {
      return "unit name " + name + " is already used on line " + std::to_string(other.line);
    }
  }
  return "";
}

std::string PastLastUnitProblem(int max_units) {
  return "a unit past the " + std::to_string(max_units) + "th (a project holds at most " +
         std::to_string(max_units) + " units)";
}

}  // namespace zn::core
