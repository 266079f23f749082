// The framing under any byte stream a peer may send: every message read whole or refused, never read
// past, never longer than the protocol allows.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "common/framing.h"

using namespace common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) return 0;
  int buffer = 256 * 1024;
  setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buffer, sizeof buffer);
  setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  size_t sent = 0;
  while (sent < size) {
    const ssize_t n = write(pair[0], data + sent, size - sent);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  close(pair[0]);  // the peer is gone after its bytes: no read may wait for more
  Message msg;
  size_t taken = 0;
  for (int i = 0; i < 1000; ++i) {
    const RecvResult r = MsgRecv(pair[1], msg, 0);
    if (!r.ok()) break;
    if (msg.header.len > kMaxPayload) abort();
    taken += static_cast<size_t>(r.bytes);
    if (taken > sent) abort();
  }
  close(pair[1]);
  return 0;
}
