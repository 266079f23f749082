// What the console tells at a glance, as text: the status bar's connection and per-state counts, a
// unit's tooltip, and the rows of the unit list. The view only shows these strings.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "zn/core/console.h"

namespace zn::core {

// "hub HOST:PORT, registered as NAME" or "hub HOST:PORT, not registered".
std::string ConnectionSummary(const Console& c);

// The units per state in the state table's order, states without units left out:
// "2 RUNNING, 1 GHOST"; "no units" for an empty project.
std::string StateCounts(const Project& p);

// How the programs the console started itself last ended ("exit code 3"), by project and unit name,
// so a unit of another project with the same name never shows it.
class ExitReports {
 public:
  void Note(const std::string& project, const std::string& unit, const std::string& text);
  // "" when none is known.
  std::string Last(const std::string& project, const std::string& unit) const;

 private:
  std::map<std::pair<std::string, std::string>, std::string> last_;
};

// The unit's host (and port), command line, state and token, one per line, and its last exit report
// when reports has one; "" for an index out of the table.
std::string UnitTooltip(const Project& p, int index, const ExitReports* reports = nullptr);

// One row of the unit list (the time in state is the list's: it sees the changes).
struct UnitListRow {
  std::string name;
  int id = 0;
  std::string host;
  std::string state;
  std::string token;  // "" without a token, else 8 hex digits
};
std::vector<UnitListRow> UnitListRows(const Project& p);

// "12 s", "3 min 5 s", "2 h 10 min": how long a unit has been in its state.
std::string DurationText(int64_t seconds);

}  // namespace zn::core
