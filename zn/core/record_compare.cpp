// Comparison of the console's unit records with a queue server's.
#include "zn/core/record_compare.h"

#include <cstdio>

#include "common/fixed_text.h"

using namespace common;

namespace zn::core {

namespace {

// A stranger chose these texts: they are shown, never interpreted.
std::string Shown(const std::string& text) {
  std::string out = "'";
  for (unsigned char ch : text) {
    if (ch < 0x20 || ch == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", ch);
      out += escaped;
    } else {
      out += static_cast<char>(ch);
    }
  }
  return out + "'";
}

struct Field {
  const char* name;
  std::string (*text)(const UnitDefinition&);
};

const Field kFields[] = {
    {"name", [](const UnitDefinition& u) { return Shown(FieldText(u.name)); }},
    {"host", [](const UnitDefinition& u) { return Shown(FieldText(u.host)); }},
    {"port", [](const UnitDefinition& u) { return std::to_string(u.port); }},
    {"command line", [](const UnitDefinition& u) { return Shown(FieldText(u.command_line)); }},
};

const UnitDefinition* FindById(const std::vector<UnitDefinition>& records, uint16_t id) {
  for (const UnitDefinition& r : records)
    if (r.unit_id == id) return &r;
  return nullptr;
}

const UnitDefinition* FindById(const Project& p, uint16_t id) {
  for (int i = 0; i < p.count; ++i)
    if (p.units[i].unit_id == id) return &p.units[i];
  return nullptr;
}

}  // namespace

bool SameUnitRecord(const UnitDefinition& ours, const UnitDefinition& theirs) {
  if (ours.unit_id != theirs.unit_id) return false;
  for (const Field& f : kFields)
    if (f.text(ours) != f.text(theirs)) return false;
  return true;
}

std::vector<RecordDifference> CompareUnitRecords(const Project& project,
                                                 const std::vector<UnitDefinition>& hub) {
  std::vector<RecordDifference> out;
  for (int i = 0; i < project.count; ++i) {
    const UnitDefinition& ours = project.units[i];
    const UnitDefinition* theirs = FindById(hub, ours.unit_id);
    if (theirs == nullptr) {
      out.push_back({ours.unit_id, "unit", Shown(FieldText(ours.name)), "(none)"});
      continue;
    }
    for (const Field& f : kFields) {
      const std::string a = f.text(ours);
      const std::string b = f.text(*theirs);
      if (a != b) out.push_back({ours.unit_id, f.name, a, b});
    }
  }
  for (const UnitDefinition& theirs : hub)
    if (FindById(project, theirs.unit_id) == nullptr)
      out.push_back({theirs.unit_id, "unit", "(none)", Shown(FieldText(theirs.name))});
  return out;
}

std::string DifferencesText(const std::vector<RecordDifference>& differences, size_t max_lines) {
  std::string text;
  size_t shown = 0;
  for (const RecordDifference& d : differences) {
    if (shown == max_lines) {
      text += "... and " + std::to_string(differences.size() - shown) + " more\n";
      break;
    }
    text += "unit " + std::to_string(d.unit_id) + ", " + d.field + ": " + d.file_value + " in the file, " +
            d.hub_value + " at ZUZI\n";
    ++shown;
  }
  return text;
}

}  // namespace zn::core
