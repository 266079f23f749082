// Peers that trickle a request a byte at a time, to show that they hold up nobody else. Each one
// connects to 127.0.0.1:port from its own loopback source address (127.0.0.2 and up, a few peers per
// address), sends a byte every interval, and connects again at once whenever the server drops it.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>

namespace testkit {

class SlowPeers {
 public:
  // count peers, per_address of them on each source address, for rounds intervals in all.
  SlowPeers(uint16_t port, int count, int per_address, int interval_ms, int rounds);
  ~SlowPeers();  // stops them and closes every socket
  SlowPeers(const SlowPeers&) = delete;
  SlowPeers& operator=(const SlowPeers&) = delete;

  // Peers connected at the end of the last round.
  int open() const { return open_.load(); }
  // Connections the server ended (timed out or dropped) so far.
  int dropped() const { return dropped_.load(); }
  // Intervals gone by.
  int rounds_done() const { return rounds_done_.load(); }

 private:
  void Run(uint16_t port, int count, int per_address, int interval_ms, int rounds);

  std::atomic<bool> stop_{false};
  std::atomic<int> open_{0};
  std::atomic<int> dropped_{0};
  std::atomic<int> rounds_done_{0};
  std::thread thread_;
};

}  // namespace testkit
