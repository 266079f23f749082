// A console for the benchmarks: registers a project of N units on a queue server, answers every
// notification the server sends (so that a console is "attached" at its real cost), and unregisters.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace bench {

class Console {
 public:
  Console(uint16_t port, std::string project) : port_(port), project_(std::move(project)) {}
  ~Console() { Detach(); }
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  // Registers the project with units named u1..uN, ids 1..N, each with start_timeout. False on any
  // refusal or silence. The console stays attached and answers notifications until Detach.
  bool Register(int units, uint16_t start_timeout = 5);
  // Tells the server that unit id was started remotely, which arms its start deadline.
  bool RexecTry(uint16_t unit_id, uint16_t start_timeout);
  // Stops answering and closes the connection; the project stays registered.
  void Detach();
  // Attaches again if needed (registering the same name attaches to the existing project) and
  // unregisters the project, answering the notifications the removal sends.
  bool Unregister();

  uint16_t proid() const { return proid_; }
  static std::string UnitName(int id) { return "u" + std::to_string(id); }

 private:
  bool Connect();
  bool Attach(int units, uint16_t start_timeout);
  void Answer();
  // Waits until nothing has come from the server for quiet_ms, so that a request is not taken for
  // the answer to a notification (the protocol does not tell them apart).
  void WaitQuiet(int quiet_ms);
  bool Request(uint16_t code, const void* payload, uint16_t len);

  uint16_t port_;
  std::string project_;
  int fd_ = -1;
  uint16_t proid_ = 0;
  std::thread answerer_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};  // MSG_UNREGISTER_DONE seen
  std::atomic<int> replies_{0};    // replies to this console's own requests
  std::atomic<int64_t> last_message_ns_{0};
};

// Connects to the queue server, retrying while it starts up. -1 when it never answered.
int ConnectToServer(uint16_t port, int timeout_ms);

int64_t NowNs();

}  // namespace bench
