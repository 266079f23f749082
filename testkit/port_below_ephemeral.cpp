#include "testkit/port_below_ephemeral.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <stdexcept>

namespace testkit {
namespace {

constexpr int kLowest = 10000;

bool Bindable(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

}  // namespace

uint16_t PortsBelowEphemeralRange(int count) {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  if (low - count <= kLowest) throw std::runtime_error("no ports below the ephemeral range");
  std::random_device seed;
  std::mt19937 random(seed());
  std::uniform_int_distribution<int> pick(kLowest, low - count);
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const int first = pick(random);
    bool free = true;
    for (int p = first; p < first + count && free; ++p) free = Bindable(p);
    if (free) return static_cast<uint16_t>(first);
  }
  throw std::runtime_error("no free ports below the ephemeral range");
}

}  // namespace testkit
