#include "testkit/slow_peers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

namespace testkit {

namespace {

// A non-blocking connection from source to 127.0.0.1:port, or -1. The connect completes in the
// background; a send before it has is simply retried next round.
int ConnectFrom(uint32_t source, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in from{};
  from.sin_family = AF_INET;
  from.sin_addr.s_addr = htonl(source);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS)) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

SlowPeers::SlowPeers(uint16_t port, int count, int per_address, int interval_ms, int rounds)
    : thread_([=, this] { Run(port, count, per_address, interval_ms, rounds); }) {}

SlowPeers::~SlowPeers() {
  stop_ = true;
  thread_.join();
}

void SlowPeers::Run(uint16_t port, int count, int per_address, int interval_ms, int rounds) {
  using Clock = std::chrono::steady_clock;
  struct Peer {
    uint32_t source;
    int fd = -1;
    size_t sent = 0;
    Clock::time_point next_byte;
  };
  std::vector<Peer> peers;
  for (int i = 0; i < count; ++i) peers.push_back({0x7f000002u + static_cast<uint32_t>(i / per_address)});
  // Never a whole request: a start that never gets its command text's end.
  const char request[] = "Crexec_probe_never_whole_";
  // A dropped peer is back within a tick, as a determined one would be; each sends a byte an interval.
  constexpr auto kTick = std::chrono::milliseconds(5);
  const auto interval = std::chrono::milliseconds(interval_ms);
  const auto begin = Clock::now();
  const auto end = begin + interval * rounds;
  for (auto now = begin; now < end && !stop_; now = Clock::now()) {
    int open = 0;
    for (Peer& p : peers) {
      if (p.fd >= 0) {
        char byte;
        const ssize_t r = recv(p.fd, &byte, 1, MSG_DONTWAIT);
        const bool gone = r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOTCONN);
        if (gone || r > 0) {
          close(p.fd);
          p.fd = -1;
          ++dropped_;
        }
      }
      if (p.fd < 0) {
        p.fd = ConnectFrom(p.source, port);
        p.sent = 0;
        p.next_byte = now;
      }
      if (p.fd < 0) continue;
      ++open;
      if (now < p.next_byte) continue;
      const char byte = request[p.sent % (sizeof request - 1)];
      if (send(p.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT) == 1) {
        ++p.sent;
        p.next_byte = now + interval;
      }
    }
    open_ = open;
    rounds_done_ = static_cast<int>((now - begin) / interval);
    std::this_thread::sleep_for(kTick);
  }
  for (Peer& p : peers)
    if (p.fd >= 0) close(p.fd);
  open_ = 0;
}

}  // namespace testkit
