// What znrun makes of what it meets: whether a registered project is live or is another project than
// the file's, what a line of a local remote-execute server's output is, and names made safe to print.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zn/core/project.h"

namespace zn::znrun {

// A unit whose program runs or is about to (started, working, waiting, paused, start pending).
bool IsLiveState(int state);

// A line of a remote-execute server's output (its own log lines and what the units it started wrote).
struct RexecLine {
  enum class Kind {
    kUnitOutput,  // not one of the server's lines: a unit program wrote it
    kExecution,   // "Execution CMD for ... Success" or "... Failed"
    kEnded,       // "PID:%X ended ..."
    kServer,      // the server's other lines (start-up, allow-list, kills, stop)
  };
  Kind kind = Kind::kUnitOutput;
  std::string command;   // kExecution, kEnded: the command text as logged
  uint32_t token = 0;    // kEnded
  std::string end;       // kEnded: "exit code 3", "signal 11 (SIGSEGV)"
  int status = -1;       // kEnded: the end as a shell reads it: 3, 128 + 11; -1 when it does not read
  bool failure = false;  // kExecution: Failed; kEnded: not exit code 0
};
RexecLine ClassifyRexecLine(const std::string& line);

// Whether a command text as the console builds it ("... SERVER PORT PROJECT UNIT") is the start of
// unit of project.
bool CommandIsUnit(const std::string& command, const std::string& project, const std::string& unit);

// A line of a unit's output as the remote-execute server tags it, "[UNIT] text"; a line without a
// tag is all text.
struct TaggedLine {
  bool tagged = false;
  std::string unit;
  std::string text;
};
TaggedLine SplitTag(const std::string& line);

// The text with every control character and backslash written as an escape (\x1b, \\), so what a
// peer named a project or a unit cannot drive the terminal.
std::string Printable(const std::string& text);

}  // namespace zn::znrun
