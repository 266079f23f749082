// The project file: a line-oriented text file holding a header line (project name and queue server)
// and one record line per unit, after any leading comment lines.
//
//   # comment
//   NONAME 0 0 0 localhost 2001 guest 00 ""
//   U1 3 250 120 pc7 1999 guest 61626300 "sim.exe -v"
//
// Record fields: name, unit ID, x, y, host, port, user, hex-encoded password, command line in double
// quotes. Lines are written with CR LF; reading ends a line at LF and drops every CR.
//
// What the format cannot carry (blank, tab or double quote in a token, an empty token, a name that
// starts with "#", a double quote or line break in the command line) is refused by the editor
// (dialog_rules.h), so every file this program writes loads back as it was saved. For hand-edited
// files: every text is cut to its field, never overrunning it, and the line is still read; lines are
// cut at kMaxLineLength characters (the rest of such a line is read and dropped). A hand-edited line
// that would save back as something else (a double quote in a field, a name after blanks that begins
// with "#") is skipped with its reason (load_problems.h), so every unit loaded saves back as loaded.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "common/unit_definition.h"
#include "zn/core/load_problems.h"
#include "zn/core/project.h"

namespace zn::core {

// The longest record line the field widths allow is 384 characters; comments may be longer.
inline constexpr size_t kMaxLineLength = 4095;
inline constexpr int kMaxPasswordLength = 14;  // encodes to 30 hexadecimal digits

// Reads the next line into line (without LF and with every CR dropped; at most kMaxLineLength
// characters kept). An empty line, or one of CRs only, reads as "#". Returns the number of characters
// kept; 0 only at the end of the file.
size_t ReadLine(std::FILE* file, std::string& line);

// Writes text, then CR LF. False when the stream reports a write error.
bool WriteLine(std::FILE* file, std::string_view text);

// Reads a record line into unit as the scan "%s %d %d %d %s %d %s %s" would, then the command line
// from after the line's first double quote to the next one (or the end). Fields not found keep what
// unit held. Returns the number of fields read: 0 to 8, and 9 when the line also has a double quote.
// Only 9 makes a valid record line.
int ParseUnitLine(std::string_view line, common::UnitDefinition& unit);

// "%s %d %d %d %s %d %s %s \"%s\"" from the record (password hex-encoded, IDs and ports unsigned).
std::string FormatUnitLine(const common::UnitDefinition& unit);

// Two uppercase hexadecimal digits per byte of text, high half first, then "00" for the terminator:
// "" -> "00", "abc" -> "61626300".
std::string HexEncode(std::string_view text);

// Pairs of hexadecimal digits (either case) to bytes, a final single digit alone; the text ends at the
// first zero byte. Decoding stops at the first character that is not a hexadecimal digit.
std::string HexDecode(std::string_view digits);

// Replaces the extension (from the last "." after the last "/") with extension, or appends it:
// "/p/demo.txt" -> "/p/demo.TMP", "/p.d/demo" -> "/p.d/demo.TMP".
std::string ReplaceExtension(std::string_view path, std::string_view extension);

// Count := 0 and ProjectDefaults, then loads header and units (at most 30) from the file at path,
// which is opened read-write and held exclusively while it is read. Returns 0, or 1 when the file
// cannot be opened (missing, read-only, or held by another opener); the project is then empty with the
// defaults. Path, file title and dirty flag are the caller's.
// Every line skipped (RecordLineProblem, or past the 30th unit) and every loaded unit the queue server
// would refuse (UnitProblem; such units are loaded all the same) is logged with its line number and,
// when problems is given, listed there in file order.
int LoadStructure(Project& project, const char* path, std::vector<LoadProblem>* problems = nullptr);

// Writes the project's header and units to new_path through a temporary file made exclusively under a
// unique name beside it (never one that was there, nor through a link), flushed to disk, renamed over
// new_path, and the folder flushed. The lines in front of the header of the file at old_path (may be
// empty, may equal new_path) are carried over. Returns 0, or 1 with the reason in error (the system's
// text, "No space left on device"); on failure the file at new_path is as it was and no temporary file
// is left.
int SaveStructure(const char* old_path, const char* new_path, const Project& project,
                  std::string* error = nullptr);

}  // namespace zn::core
