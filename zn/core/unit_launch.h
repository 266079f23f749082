// The seam below the start and kill commands: a unit whose host field names srun: or ssh: is started
// and killed by launchers of the console's own (zn/launch), as the console's children; every other
// unit by its host's remote-execute server. Registration, states and screens are the queue server's
// whichever started it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/unit_definition.h"
#include "zn/core/start_result.h"
#include "zn/launch/host_field.h"

namespace zn::core {

struct Console;

// Whether the unit's host field names a launcher of the console's own, not a remote-execute server.
bool IsLaunchedHost(const common::UnitDefinition& unit);

// Starts the unit through its launcher with the words of command_text, the text a remote-execute
// server would get; the server's length limit does not apply. The token goes into process_handle.
// A start the tool refuses is kLauncherRefused with the tool's own reason in text.
StartResult LaunchUnitProgram(Console& c, common::UnitDefinition& unit, const std::string& command_text);
// Ends the unit whose token is in process_handle: 1 when its launcher signalled it (process_handle
// is then cleared), 0 for a token the launcher does not know.
uint32_t KillLaunchedUnit(Console& c, common::UnitDefinition& unit);

// One descriptor for all the console's launchers, readable when ServiceLaunches has output or an end
// to hand over; the same for the console's whole life.
int LaunchWatchFd(Console& c);

struct LaunchEvent {
  enum class Kind { kOutput, kEnded };
  Kind kind = Kind::kOutput;
  uint32_t token = 0;
  std::string unit;  // the unit's name as it was started
  launch::LaunchKind launcher = launch::LaunchKind::kSrun;
  std::string line;    // kOutput: "[UNIT] text"
  int exit_code = -1;  // kEnded: 128 + N for signal N, -1 when it could not be learned
};
// Hands what is ready over without blocking: to the user interface (LaunchedUnitOutput and
// LaunchedUnitEnded), and returned for a front end that keeps account of the ends (znrun).
std::vector<LaunchEvent> ServiceLaunches(Console& c);
// Units the launchers started that have not been reported ended.
size_t LaunchedRunning(const Console& c);

// The unit's end in words, as the log and znrun give it: "exit code 3", "an end not known".
std::string LaunchedEndText(int exit_code);

// Whether the hub, as the units will be given it, can reach the unit (zn/launch/host_field.h): the
// refusal or the warning, or kOk. A plain or ssh host whose name does not resolve is left to its
// start, which names the real cause.
launch::HubReachCheck UnitHubReach(const Console& c, const common::UnitDefinition& unit);
// The same for every unit of the project, only those that are not kOk.
std::vector<launch::HubReachCheck> ProjectHubReach(const Console& c);

}  // namespace zn::core
