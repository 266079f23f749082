// The children a launcher started: each tool runs in a session of its own with stdin from /dev/null,
// is held by a pidfd, and has its stdout and stderr read line by line and tagged with the unit's name.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "zn/launch/launcher.h"

namespace zn::launch {

// The line a start script prints on stdout just before it execs the unit, followed by a blank and the
// process id the unit will have. It is taken from the output, never handed over.
inline constexpr const char* kStartedMarker = "zenthra-unit-started";

class ChildTable {
 public:
  ChildTable();
  // Children still running are killed and reaped: they die with their launcher.
  ~ChildTable();
  ChildTable(const ChildTable&) = delete;
  ChildTable& operator=(const ChildTable&) = delete;

  struct Spawned {
    uint32_t token = 0;  // 0 when the tool could not be started
    int error = 0;       // its errno then
  };
  Spawned Spawn(const std::vector<std::string>& words, const std::string& unit);

  enum class Outcome {
    kStarted,   // the start marker came: the unit's program is running
    kQueued,    // the tool printed queued_text on stderr: accepted, not running yet
    kExited,    // the tool ended first
    kTimedOut,  // none of these within the time given
  };
  struct StartWait {
    Outcome outcome = Outcome::kTimedOut;
    std::string marker_value;  // what followed the marker
    std::string last_error;    // the start script's complaint, else the tool's last stderr line
    int exit_code = -1;        // kExited only
  };
  // Reads this child's output (and only its) until the outcome is known; never longer than timeout_ms.
  StartWait WaitForStart(uint32_t token, const std::string& queued_text, int timeout_ms);
  // Called at least every 100 ms while WaitForStart waits, so that the owner can answer its own peers
  // meanwhile. REQUIRES: the hook does not use this table.
  void set_wait_hook(std::function<void()> hook) { wait_hook_ = std::move(hook); }

  // The start marker's value once seen (ssh's remote pid), empty before.
  std::string MarkerValue(uint32_t token) const;
  bool Has(uint32_t token) const;
  bool Signal(uint32_t token, int sig);
  // Kills and forgets a child without reporting it (its start has been reported as failed).
  void Discard(uint32_t token);

  int fd() const { return epoll_fd_; }
  void Service(LaunchSink& sink);
  size_t size() const { return children_.size(); }

 private:
  struct Child {
    uint32_t token = 0;
    std::string unit;
    pid_t pid = -1;
    int pidfd = -1;
    int out_fd = -1;
    int err_fd = -1;
    std::string out_partial, err_partial;
    bool marker_seen = false;
    std::string marker_value;
    bool queued_seen = false;
    std::string queued_text;
    std::string last_error;
    std::string script_error;
    std::deque<std::string> lines;  // tagged, waiting for Service
    bool exited = false;
    int exit_code = -1;
  };

  Child* Find(uint32_t token);
  const Child* Find(uint32_t token) const;
  void Watch(int fd);
  void Unwatch(int fd);
  void Drain(Child& child, int& fd, std::string& partial, bool is_stderr);
  void TakeLine(Child& child, std::string line, bool is_stderr);
  bool Reap(Child& child);
  void Close(Child& child);

  std::function<void()> wait_hook_;
  int epoll_fd_ = -1;
  int pending_fd_ = -1;  // readable while lines read during a start wait for Service
  std::vector<Child> children_;
};

// The exit status as a unit's exit code: the code, or 128 + N for signal N.
int ExitCodeOf(int wait_status);

}  // namespace zn::launch
