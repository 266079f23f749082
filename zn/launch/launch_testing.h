// What the launcher tests share: a sink that records, and a bounded pump of a launcher's watch.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zn/launch/launcher.h"

namespace zn::launch {

struct RecordingSink : LaunchSink {
  void UnitOutput(uint32_t token, const std::string& line) override { lines[token].push_back(line); }
  void UnitEnded(uint32_t token, int exit_code) override { ended[token] = exit_code; }
  std::map<uint32_t, std::vector<std::string>> lines;
  std::map<uint32_t, int> ended;
};

// Services the launcher until done() holds or timeout_ms has passed; returns done().
template <typename F>
bool Pump(Launcher& launcher, LaunchSink& sink, F done, int timeout_ms = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd pfd{launcher.WatchFd(), POLLIN, 0};
    poll(&pfd, 1, 100);
    launcher.Service(sink);
  }
  return true;
}

}  // namespace zn::launch
