// The editing rules of the unit sheet and of "Project Settings".
#include "zn/core/dialog_rules.h"

#include <algorithm>
#include <cstring>

#include "common/fixed_text.h"

using namespace common;

namespace zn::core {

namespace {

constexpr char kBadName[] =
    "Invalid unit name\nA name is 1 to 19 characters without blanks, tabs or double quotes and does not "
    "begin with #.";
constexpr char kBadHost[] =
    "Invalid host name\nA host name cannot be empty or hold blanks, tabs or double quotes.";
constexpr char kBadUser[] =
    "Invalid user name\nA user name cannot be empty or hold blanks, tabs or double quotes.";
constexpr char kBadCommandLine[] = "Invalid command line\nA command line cannot hold a double quote.";
constexpr char kIdOutOfRange[] = "Invalid ID number\nThe unit ID must be a number from 1 to 255.";
constexpr char kBadProjectName[] =
    "Invalid project name\nA project name is 1 to 9 characters without blanks, tabs or double quotes and "
    "does not begin with #.";

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == '"';
}

std::string_view Cut(std::string_view text, size_t max) {
  return text.substr(0, std::min(text.size(), max));
}

DialogRefusal Refuse(const char* caption, std::string text) {
  return DialogRefusal{caption, std::move(text)};
}

// The Unit page: the ID number, then what the file and the queue server need of name and ID.
std::optional<DialogRefusal> CheckUnitPage(const UnitSheetFields& fields, const Project* project, int index,
                                           const char* caption) {
  int32_t id = 0;
  if (!ReadDecimal(fields.unit_id, id)) return Refuse(caption, kInvalidId);
  const std::string_view name = Cut(fields.name, kSheetNameLength);
  if (!IsFileName(name)) return Refuse(caption, kBadName);
  if (id < 1 || id > 255) return Refuse(caption, kIdOutOfRange);
  if (project != nullptr) {
    for (int i = 0; i < project->count && i < kProjectUnits; ++i) {
      if (i == index) continue;
      const UnitDefinition& other = project->units[i];
      if (other.unit_id == id) {
        return Refuse(caption, "Unit ID " + std::to_string(id) + " is already used by unit " +
                                   FieldText(other.name) + ".\nEvery unit needs an ID of its own.");
      }
      if (FieldText(other.name) == name) {
        return Refuse(caption, "Unit name " + std::string(name) +
                                   " is already used.\nEvery unit needs a name of its own.");
      }
    }
  }
  return std::nullopt;
}

std::optional<DialogRefusal> CheckRemotePage(const UnitSheetFields& fields, const char* caption) {
  if (!IsFileToken(Cut(fields.host, kSheetHostLength))) return Refuse(caption, kBadHost);
  if (!IsFileCommandLine(Cut(fields.command_line, kSheetCommandLineLength))) {
    return Refuse(caption, kBadCommandLine);
  }
  return std::nullopt;
}

std::optional<DialogRefusal> CheckAdvancedPage(const UnitSheetFields& fields, const char* caption) {
  int32_t port = 0;
  if (!ReadDecimal(fields.port, port)) return Refuse(caption, kInvalidPort);
  if (!IsFileToken(Cut(fields.user, kSheetUserLength))) return Refuse(caption, kBadUser);
  return std::nullopt;
}

}  // namespace

bool ReadDecimal(std::string_view text, int32_t& value) {
  size_t p = 0;
  while (p < text.size() && (text[p] == ' ' || (text[p] >= '\t' && text[p] <= '\r'))) ++p;
  bool negative = false;
  if (p < text.size() && (text[p] == '+' || text[p] == '-')) negative = text[p++] == '-';
  if (p >= text.size() || text[p] < '0' || text[p] > '9') return false;
  // Wrapping arithmetic in 32 bits keeps exactly the low 32 bits of the number.
  uint32_t magnitude = 0;
  for (; p < text.size() && text[p] >= '0' && text[p] <= '9'; ++p) {
    magnitude = magnitude * 10u + static_cast<uint32_t>(text[p] - '0');
  }
  value = static_cast<int32_t>(negative ? 0u - magnitude : magnitude);
  return true;
}

bool IsFileToken(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (IsSeparator(c) || c == '\0') return false;
  }
  return true;
}

bool IsFileName(std::string_view text) {
  return IsFileToken(text) && text[0] != '#';
}

bool IsFileCommandLine(std::string_view text) {
  return text.find_first_of(std::string_view("\"\r\n\0", 4)) == std::string_view::npos;
}

UnitSheetFields UnitSheetFieldsFrom(const UnitDefinition& unit) {
  UnitSheetFields f;
  f.title = FieldText(unit.name);
  f.name = FieldText(unit.name);
  f.unit_id = std::to_string(unit.unit_id);
  f.host = FieldText(unit.host);
  f.command_line = FieldText(unit.command_line);
  f.port = std::to_string(unit.port);
  f.user = FieldText(unit.user);
  f.password = FieldText(unit.password);
  return f;
}

std::optional<DialogRefusal> LeaveUnitPage(const UnitSheetFields& fields, const Project* project, int index) {
  return CheckUnitPage(fields, project, index, kLeaveCaption);
}

std::optional<DialogRefusal> LeaveRemotePage(const UnitSheetFields& fields) {
  return CheckRemotePage(fields, kLeaveCaption);
}

std::optional<DialogRefusal> LeaveAdvancedPage(const UnitSheetFields& fields) {
  return CheckAdvancedPage(fields, kLeaveCaption);
}

std::optional<DialogRefusal> ApplyUnitSheet(const UnitSheetFields& fields, UnitDefinition& unit,
                                            const Project* project, int index) {
  if (auto refusal = CheckUnitPage(fields, project, index, kApplyCaption)) return refusal;
  if (auto refusal = CheckRemotePage(fields, kApplyCaption)) return refusal;
  if (auto refusal = CheckAdvancedPage(fields, kApplyCaption)) return refusal;
  int32_t id = 0;
  int32_t port = 0;
  ReadDecimal(fields.unit_id, id);
  ReadDecimal(fields.port, port);
  unit.unit_id = static_cast<uint16_t>(id);
  CopyField(unit.name, Cut(fields.name, kSheetNameLength));
  CopyField(unit.host, Cut(fields.host, kSheetHostLength));
  CopyField(unit.command_line, Cut(fields.command_line, kSheetCommandLineLength));
  unit.port = static_cast<uint16_t>(port);
  CopyField(unit.user, Cut(fields.user, kSheetUserLength));
  CopyField(unit.password, Cut(fields.password, kSheetPasswordLength));
  return std::nullopt;
}

SettingsFields SettingsFieldsFrom(const Project& project) {
  return SettingsFields{FieldText(project.name), FieldText(project.server_host),
                        std::to_string(project.server_port)};
}

std::optional<DialogRefusal> ApplyProjectSettings(const SettingsFields& fields, Project& project) {
  int32_t port = 0;
  if (!ReadDecimal(fields.port, port)) return Refuse(kLeaveCaption, kInvalidPort);
  const std::string_view name = Cut(fields.name, kSettingsNameLength);
  const std::string_view host = Cut(fields.host, kSettingsHostLength);
  if (!IsFileName(name)) return Refuse(kLeaveCaption, kBadProjectName);
  if (!IsFileToken(host)) return Refuse(kLeaveCaption, kBadHost);
  CopyField(project.name, name);
  CopyField(project.server_host, host);
  project.server_port = static_cast<uint16_t>(port);
  UpdateProjectLabel(project);
  project.dirty = 1;
  return std::nullopt;
}

}  // namespace zn::core
