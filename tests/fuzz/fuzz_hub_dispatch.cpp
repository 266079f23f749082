// The queue server's loop and dispatch under what 48 peers may send, in any order and split across
// turns: its tables stay consistent, nothing is read or written outside them, and every peer is
// either served or dropped. The peers are socketpairs handed to the loop as accept would hand it a
// connection, one a turn (or at once, when the input says so), so each input drives them all.
//
// Input: a list of operations, each led by one byte whose value mod 4 is its kind:
//   0  a turn of the loop; afterwards every peer that reads takes what it was sent
//   1  raw bytes: peer, count, the bytes
//   2  messages: peer, count (the message goes 1 + count % 64 times), code (2), src (2), dst (2),
//      len (2, at most 400), the payload (zeros past the end)
//   3  a peer's own act: peer, act mod 4: 0 close, 1 stop reading, 2 read again, 3 be accepted now
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/framing.h"
#include "platform/allow_list.h"
#include "ztr/ztrqs/listener.h"
#include "ztr/ztrqs/loop.h"
#include "ztr/ztrqs/server.h"

using namespace common;

namespace {

constexpr int kPeers = 48;

struct Peer {
  int fd = -1;   // the peer's end
  int hub = -1;  // the server's end until it is handed over
  bool admitted = false;
  bool deaf = false;
};

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  bool more() const { return at < size; }
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  uint16_t Word() {
    const uint16_t low = Byte();
    return static_cast<uint16_t>(low | (Byte() << 8));
  }
};

// Every table agrees with its count, and the slots with output are listed once each.
void CheckTables(const ztrqs::Server& s) {
  if (s.dirty_count < 0 || s.dirty_count > ztrqs::kMaxConnections) abort();
  int times[ztrqs::kMaxConnections] = {};
  for (int k = 0; k < s.dirty_count; ++k) {
    if (s.dirty[k] < 0 || s.dirty[k] >= ztrqs::kMaxConnections || ++times[s.dirty[k]] > 1) abort();
  }
  int conns = 0;
  for (int i = 0; i < ztrqs::kMaxConnections; ++i) {
    const auto& e = s.ConnList[i];
    if (s.listed[i] != (times[i] == 1)) abort();
    if (!e.in_use) continue;
    ++conns;
    if (e.link.in_used < 0 || e.link.in_used > ztrqs::kInSize) abort();
    if (e.link.out_used < 0 || e.link.out_used > ztrqs::kOutSize) abort();
    if (e.link.held_used < 0 || e.link.held_used > ztrqs::kHeldSize) abort();
  }
  if (conns != s.conn_count) abort();
  int projects = 0;
  for (const auto& p : s.ProjList) projects += p.in_use ? 1 : 0;
  if (projects != s.proj_count) abort();
  int buffers = 0;
  for (const auto& b : s.buff_list) buffers += b.in_use ? 1 : 0;
  if (buffers != s.buff_count) abort();
}

void Hand(ztrqs::Server& s, Peer& p, int index) {
  if (p.admitted || p.fd < 0) return;
  p.admitted = true;
  // A third of the peers come from another host, which the per-address bound counts.
  const char* ip = index % 3 == 0 ? "10.1.1.1" : "127.0.0.1";
  ztrqs::AdmitConnection(s, p.hub, ip, static_cast<uint16_t>(40000 + index));
  p.hub = -1;
}

void Drain(Peer* peers) {
  uint8_t sink[65536];
  for (int i = 0; i < kPeers; ++i) {
    if (peers[i].fd < 0 || peers[i].deaf) continue;
    for (int k = 0; k < 64 && recv(peers[i].fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++k) {
    }
  }
}

void Turn(ztrqs::Server& s, Peer* peers, int* next) {
  // accept takes one waiting connection a turn
  while (*next < kPeers && (peers[*next].admitted || peers[*next].fd < 0)) ++*next;
  if (*next < kPeers) Hand(s, peers[*next], *next);
  ztrqs::LoopTurn(s, 0);
  CheckTables(s);
  Drain(peers);
}

void Write(Peer& p, const void* bytes, size_t n) {
  if (p.fd >= 0) (void)send(p.fd, bytes, n, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The server's log goes to stdout; the fuzzer's report goes to stderr.
  const int null = open("/dev/null", O_WRONLY);
  if (null >= 0) dup2(null, STDOUT_FILENO);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 64 * 1024) return 0;
  auto server = std::make_unique<ztrqs::Server>();  // every input meets a fresh server
  ztrqs::Server& s = *server;
  std::vector<std::string> rejected;
  s.allow = platform::AllowList::FromText("127.0.0.0/8,10.1.1.0/24", &rejected);
  s.output.quiet = true;
  if (!ztrqs::LoopOpen(s)) return 0;

  Peer peers[kPeers];
  for (auto& p : peers) {
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) continue;
    p.fd = pair[0];
    p.hub = pair[1];
    // Small socket buffers, so that a peer that stops reading fills them within a short input.
    int small = 4096;
    setsockopt(p.hub, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    setsockopt(p.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  }
  int next = 0;
  Input in{data, size};
  for (int ops = 0; in.more() && ops < 4096; ++ops) {
    const uint8_t op = in.Byte();
    if (op % 4 == 0) {
      Turn(s, peers, &next);
      continue;
    }
    Peer& p = peers[in.Byte() % kPeers];
    if (op % 4 == 1) {
      uint8_t bytes[255];
      const size_t n = in.Byte();
      for (size_t i = 0; i < n; ++i) bytes[i] = in.Byte();
      Write(p, bytes, n);
    } else if (op % 4 == 2) {
      const int times = 1 + in.Byte() % 64;
      const uint16_t code = in.Word(), src = in.Word(), dst = in.Word();
      uint16_t len = in.Word();
      if (len > 400) len = 400;
      uint8_t payload[400] = {};
      for (uint16_t i = 0; i < len && in.more(); ++i) payload[i] = in.Byte();
      const auto bytes = EncodeMessage(code, 0, src, dst, payload, len);
      for (int i = 0; i < times; ++i) Write(p, bytes.data(), bytes.size());
    } else {
      switch (in.Byte() % 4) {
        case 0:
          if (p.fd >= 0) close(p.fd);
          p.fd = -1;
          if (p.hub >= 0) close(p.hub);
          p.hub = -1;
          break;
        case 1:
          p.deaf = true;
          break;
        case 2:
          p.deaf = false;
          break;
        default:
          Hand(s, p, static_cast<int>(&p - peers));
          break;
      }
    }
  }
  // Every peer gets its turn to be accepted, and what was sent last is served.
  for (int i = 0; i < kPeers + 4; ++i) Turn(s, peers, &next);
  ztrqs::LoopClose(s);
  for (auto& p : peers) {
    if (p.fd >= 0) close(p.fd);
    if (p.hub >= 0) close(p.hub);
  }
  return 0;
}
