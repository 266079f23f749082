// What the srun and ssh launchers share: their table of children, the watch and the service of it,
// and a short synchronous run of a helper command (scancel, the kill over ssh).
#pragma once

#include <functional>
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
  // Called at least every 100 ms while a start or a kill's helper waits for its tool (ChildTable's
  // wait hook): a single-threaded owner answers its peers meanwhile. It must not use this launcher.
  void set_wait_hook(std::function<void()> hook) {
    children_.set_wait_hook(hook);
    wait_hook_ = std::move(hook);
  }

 protected:
  struct HelperRun {
    bool finished = false;  // it ended within the time given
    int exit_code = -1;
    std::string last_error;
  };
  // Runs words to their end, killing them after timeout_ms.
  HelperRun RunHelper(const std::vector<std::string>& words, int timeout_ms) const;
  // A failed start: the child is forgotten and the cause says what the tool said.
  StartResult Failed(uint32_t token, const std::string& tool, const ChildTable::StartWait& wait);

  ChildTable children_;
  std::function<void()> wait_hook_;
};

}  // namespace zn::launch
