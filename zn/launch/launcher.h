// The seam below the console's start and kill commands for units that are not started through a
// remote-execute server: a launcher starts a tool (srun, ssh) as the console's own child and reports
// the unit's output and end. No Qt; the owner watches one descriptor and calls Service when it is
// readable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zn::launch {

struct StartRequest {
  std::vector<std::string> words;  // the unit's program and its arguments, the hub's four included
  std::string project;             // with unit, the job's name PROJECT.UNIT
  std::string unit;                // the tag of every output line
  std::string target;              // node (empty: the scheduler chooses) or host
  uint16_t port = 0;               // ssh port, 0 for 22
  std::string user;                // ssh login name, empty for the tool's default
};

struct StartResult {
  bool ok = false;
  uint32_t token = 0;  // this launcher's own, non-zero and never reused; 0 when !ok
  std::string cause;   // why the start failed: the tool's own last line where it printed one
  int error = 0;       // errno when the tool itself could not be started
};

// Receives what the launched units do. Called only from Launcher::Service.
class LaunchSink {
 public:
  virtual ~LaunchSink() = default;
  // One line of the unit's stdout or stderr (or of the tool's), as "[UNIT] text".
  virtual void UnitOutput(uint32_t token, const std::string& line) = 0;
  // The unit has ended: its exit code, 128 + N for signal N, -1 when it could not be learned (the
  // tool was reaped by someone else's wait). The token is void from now on.
  virtual void UnitEnded(uint32_t token, int exit_code) = 0;
};

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts the unit and returns once the tool has started it, queued it, or failed; bounded.
  virtual StartResult Start(const StartRequest& request) = 0;
  // Ends the unit of a token this launcher issued; false for any other token or when nothing could be
  // signalled. Its end is still reported through Service.
  virtual bool Kill(uint32_t token) = 0;
  // Readable when Service has output or an end to hand over.
  virtual int WatchFd() const = 0;
  // Hands over what is ready without blocking.
  virtual void Service(LaunchSink& sink) = 0;
  // Units started and not yet reported ended.
  virtual size_t Running() const = 0;
};

}  // namespace zn::launch
