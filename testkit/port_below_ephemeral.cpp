#include "testkit/port_below_ephemeral.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <string>

#include "platform/net.h"

namespace testkit {
namespace {

// Below the lowest port the free-port choice hands out (10000), above the servers' default ports
// (1999, 2001) that some tests bind as they are.
constexpr int kBlocksFrom = 4096;
constexpr int kBlocksTo = 10000;

// As the daemons bind: a port whose only sockets are connections closed a moment ago (TIME_WAIT, the
// trace of every request a daemon answered there) is free to them.
bool Bindable(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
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
  const uint16_t first = platform::FreeListenPorts(count);
  if (first == 0) throw std::runtime_error("no free ports below the ephemeral range");
  return first;
}

PortBlock::PortBlock(int count) {
  if (count < 1 || count > kPortBlockSize) return;
  constexpr int kBlocks = (kBlocksTo - kBlocksFrom) / kPortBlockSize;
  std::random_device seed;
  const int start = static_cast<int>(seed() % kBlocks);
  for (int k = 0; k < kBlocks; ++k) {
    const int first = kBlocksFrom + (start + k) % kBlocks * kPortBlockSize;
    // In /tmp whatever TMPDIR says: every test process on the machine must meet the same files.
    const std::string path = "/tmp/zenthra-port-block-" + std::to_string(first) + ".lock";
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) continue;
    bool free = flock(fd, LOCK_EX | LOCK_NB) == 0;
    for (int p = first; p < first + count && free; ++p) free = Bindable(p);
    if (!free) {
      close(fd);  // drops the lock too, when it was taken
      continue;
    }
    first_ = static_cast<uint16_t>(first);
    lock_fd_ = fd;
    return;
  }
}

PortBlock::~PortBlock() {
  if (lock_fd_ >= 0) close(lock_fd_);
}

}  // namespace testkit
