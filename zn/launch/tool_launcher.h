// What the srun and ssh launchers share: their table of children, the watch and the service of it,
// and a short synchronous run of a helper command (scancel, the kill over ssh).
#pragma once

#include <string>
#include <vector>

#include "zn/launch/child_table.h"
#include "zn/launch/launcher.h"

namespace zn::launch {

class ToolLauncher : public Launcher {
 public:
  int WatchFd() const override { return children_.fd(); }
  void Service(LaunchSink& sink) override { children_.Service(sink); }
  size_t Running() const override { return children_.size(); }

 protected:
  struct HelperRun {
    bool finished = false;  // it ended within the time given
    int exit_code = -1;
    std::string last_error;
  };
  // Runs words to their end, killing them after timeout_ms.
  static HelperRun RunHelper(const std::vector<std::string>& words, int timeout_ms);
  // A failed start: the child is forgotten and the cause says what the tool said.
  StartResult Failed(uint32_t token, const std::string& tool, const ChildTable::StartWait& wait);

  ChildTable children_;
};

}  // namespace zn::launch
