// The console at a glance, as text.
#include "zn/core/unit_summary.h"

#include <cstdio>

#include "common/fixed_text.h"
#include "zn/core/port_override.h"

using namespace common;

namespace zn::core {

namespace {

// The state's name without the padding of its table.
std::string StateText(int state) {
  std::string text = StateName(state);
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string TokenText(uint32_t token) {
  if (token == 0) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%08X", token);
  return text;
}

}  // namespace

std::string ConnectionSummary(const Console& c) {
  std::string text = "hub " + FieldText(c.project.server_host) + ":" + std::to_string(HubPort(c));
  if (c.queue.connected()) return text + ", registered as " + FieldText(c.queue.project_name);
  return text + ", not registered";
}

std::string StateCounts(const Project& p) {
  if (p.count <= 0) return "no units";
  std::string text;
  // In the table's order; a state value the table lacks is counted under its first entry's name.
  std::vector<bool> counted(static_cast<size_t>(p.count), false);
  for (const StateNameEntry& entry : StateNames) {
    int n = 0;
    for (int i = 0; i < p.count; ++i) {
      if (counted[static_cast<size_t>(i)] || StateName(p.units[i].state) != entry.text) continue;
      counted[static_cast<size_t>(i)] = true;
      ++n;
    }
    if (n == 0) continue;
    if (!text.empty()) text += ", ";
    text += std::to_string(n) + " " + StateText(entry.state);
  }
  return text;
}

void ExitReports::Note(const std::string& project, const std::string& unit, const std::string& text) {
  // Names come from project files: a bound, so a console that runs for weeks does not grow without end.
  if (last_.size() >= 1000 && last_.find({project, unit}) == last_.end()) last_.clear();
  last_[{project, unit}] = text;
}

std::string ExitReports::Last(const std::string& project, const std::string& unit) const {
  auto it = last_.find({project, unit});
  return it == last_.end() ? std::string() : it->second;
}

std::string UnitTooltip(const Project& p, int index, const ExitReports* reports) {
  if (index < 0 || index >= p.count) return "";
  const UnitDefinition& u = p.units[index];
  std::string text = FieldText(u.name) + " (ID " + std::to_string(u.unit_id) + ")\n";
  text += "host: " + FieldText(u.host) + ":" + std::to_string(u.port) + "\n";
  const std::string command = FieldText(u.command_line);
  text += "command: " + (command.empty() ? std::string("(none)") : command) + "\n";
  text += "state: " + StateText(u.state);
  const std::string token = TokenText(u.process_handle);
  if (!token.empty()) text += "\ntoken: " + token;
  if (reports != nullptr) {
    const std::string last = reports->Last(FieldText(p.name), FieldText(u.name));
    if (!last.empty()) text += "\nlast exit: " + last;
  }
  return text;
}

std::vector<UnitListRow> UnitListRows(const Project& p) {
  std::vector<UnitListRow> rows;
  for (int i = 0; i < p.count; ++i) {
    const UnitDefinition& u = p.units[i];
    rows.push_back(
        {FieldText(u.name), u.unit_id, FieldText(u.host), StateText(u.state), TokenText(u.process_handle)});
  }
  return rows;
}

std::string DurationText(int64_t seconds) {
  if (seconds < 0) seconds = 0;
  char text[48];
  if (seconds < 60)
    std::snprintf(text, sizeof text, "%lld s", static_cast<long long>(seconds));
  else if (seconds < 3600)
    std::snprintf(text, sizeof text, "%lld min %lld s", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
  else
    std::snprintf(text, sizeof text, "%lld h %lld min", static_cast<long long>(seconds / 3600),
                  static_cast<long long>(seconds / 60 % 60));
  return text;
}

}  // namespace zn::core
