// What the unit sheet and "Project Settings" make of the texts the user typed: the values they become
// in the record, and what is refused with which message box. The rules also refuse every value the
// project file cannot carry, so a project saved from the editor always loads back as it was.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/unit_definition.h"
#include "zn/core/console_ui.h"
#include "zn/core/project.h"

namespace zn::core {

// Most characters each typed text keeps; longer texts are cut, not refused.
inline constexpr size_t kSheetNameLength = 19;
inline constexpr size_t kSheetHostLength = 19;
inline constexpr size_t kSheetUserLength = 19;
inline constexpr size_t kSheetPasswordLength = 13;
inline constexpr size_t kSheetCommandLineLength = 253;
inline constexpr size_t kSettingsNameLength = 9;
inline constexpr size_t kSettingsHostLength = 19;

// The caption of a box shown when the user leaves a page with a bad value, and when OK meets one.
inline constexpr char kLeaveCaption[] = "BBB";
inline constexpr char kApplyCaption[] = "ALALAL - Run";
inline constexpr char kInvalidId[] = "Invalid ID number";
inline constexpr char kInvalidPort[] = "Invalid Port number";

// A message box to show instead of taking the values (error icon, OK button).
struct DialogRefusal {
  std::string caption;
  std::string text;
};

// True when a scan of text with "%d" converts an item: blanks, an optional sign and at least one digit;
// whatever follows the number is ignored ("12ab" is 12). value keeps the low 32 bits of the number.
bool ReadDecimal(std::string_view text, int32_t& value);

// A name, host or user as the file carries it: not empty, no blank, tab, line break or double quote.
// A name (unit or project) also must not begin with "#", which would make its line a comment.
bool IsFileToken(std::string_view text);
bool IsFileName(std::string_view text);
// A command line the file carries: no double quote and no line break.
bool IsFileCommandLine(std::string_view text);

// The unit sheet. Its title and fields as the pages show them when they are created.
UnitSheetFields UnitSheetFieldsFrom(const common::UnitDefinition& unit);

// The checks made when the user leaves a page (caption "BBB"); nothing when the page may be left.
// The Unit page checks the ID number and, with project and index (the unit being edited, -1 for none),
// that ID and name are not another unit's. Nothing in the queue server checks either, and it relies on
// both: the ID is 1 to 255 (0 would be the console's own address), and ID and name are unique.
std::optional<DialogRefusal> LeaveUnitPage(const UnitSheetFields& fields, const Project* project = nullptr,
                                           int index = -1);
std::optional<DialogRefusal> LeaveRemotePage(const UnitSheetFields& fields);
std::optional<DialogRefusal> LeaveAdvancedPage(const UnitSheetFields& fields);

// OK on the sheet: the pages' checks in page order (caption "ALALAL - Run"), and when every page
// passes, the typed values into unit: name (19), unit ID (low 16 bits), host (19), command line (253),
// port (low 16 bits), user (19), password (13). On a refusal unit is left as it was.
std::optional<DialogRefusal> ApplyUnitSheet(const UnitSheetFields& fields, common::UnitDefinition& unit,
                                            const Project* project = nullptr, int index = -1);

// "Project Settings" as the dialog shows it when it is created.
SettingsFields SettingsFieldsFrom(const Project& project);

// OK in "Project Settings": a port that does not read as a number is refused ("Invalid Port number",
// caption "BBB"), as are a name or host the file cannot carry. Otherwise name (9), host (19) and port
// (low 16 bits) go into the project, the label is rebuilt and the dirty flag set.
std::optional<DialogRefusal> ApplyProjectSettings(const SettingsFields& fields, Project& project);

}  // namespace zn::core
