// A server a test starts in the background (munged, slurmctld, slurmd, sshd): its output goes to a log
// file, it dies with the thread that started it (PR_SET_PDEATHSIG) whatever the test does, and it is
// ended by its id, with its process group.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace testkit {

class ChildDaemon {
 public:
  ChildDaemon() = default;
  ~ChildDaemon() { Stop(); }
  ChildDaemon(const ChildDaemon&) = delete;
  ChildDaemon& operator=(const ChildDaemon&) = delete;

  // words[0] is looked up on PATH; env entries NAME=value are added to the test's environment. False
  // with errno set when it could not be started.
  bool Start(const std::vector<std::string>& words, const std::string& log_path,
             const std::vector<std::string>& env = {});
  // SIGTERM to its group, SIGKILL after grace_ms, reaped. Does nothing when it is not running.
  void Stop(int grace_ms = 2000);
  // Still running (not exited).
  bool Running();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

}  // namespace testkit
