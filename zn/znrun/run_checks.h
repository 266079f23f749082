// What znrun makes of what it meets: why a start failed, whether a registered project is live or is
// another project than the file's, and what a line of a local remote-execute server's output is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zn/core/project.h"

// The cause of a failed start, from the console's log lines written during the Rexec command: host
// name not found, connection refused by host:port, too long a command line, the server's refusal.
std::string StartFailureCause(const std::vector<std::string>& trace_lines, const std::string& host,
                              uint16_t port);

// A unit whose program runs or is about to (started, working, waiting, paused, start pending).
bool IsLiveState(int state);

// The units of a registered project that differ from the file's, one line each ("U1: command line
// 'a' registered, 'b' in the file"); empty when every unit has the file's ID, host, port and command.
std::vector<std::string> ProjectDifferences(const Project& file, const Project& registered);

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
  bool failure = false;  // kExecution: Failed; kEnded: not exit code 0
};
RexecLine ClassifyRexecLine(const std::string& line);

// Whether a command text as the console builds it ("... SERVER PORT PROJECT UNIT") is the start of
// unit of project.
bool CommandIsUnit(const std::string& command, const std::string& project, const std::string& unit);
