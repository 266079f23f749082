#include "ztr/ztrqs/link.h"

#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

#include "common/framing.h"
#include "ztr/ztrqs/clock.h"

using namespace common;

namespace ztrqs {

namespace {

uint16_t LenAt(const uint8_t* at) {
  PacketHeader h;
  std::memcpy(&h, at, kHeaderSize);
  return h.len;
}

}  // namespace

LinkRead LinkReceive(ConnEntry& e, int* error) {
  Link& l = e.link;
  for (;;) {
    ssize_t r = recv(e.socket, l.in + l.in_used, sizeof l.in - static_cast<size_t>(l.in_used), MSG_DONTWAIT);
    if (r > 0) {
      l.in_used += static_cast<int>(r);
      if (l.partial_since_ms == 0) l.partial_since_ms = NowMs();
      return LinkRead::kData;
    }
    if (r == 0) return LinkRead::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return LinkRead::kNothing;
    *error = errno;
    return LinkRead::kError;
  }
}

LinkTake LinkNext(ConnEntry& e, Message& msg) {
  Link& l = e.link;
  if (l.in_used < static_cast<int>(kHeaderSize)) return LinkTake::kIncomplete;
  std::memcpy(&msg.header, l.in, kHeaderSize);
  if (msg.header.len > kMaxPayload) return LinkTake::kTooLong;
  const int size = static_cast<int>(WireSize(msg.header.len));
  if (l.in_used < size) return LinkTake::kIncomplete;
  std::memcpy(msg.payload, l.in + kHeaderSize, msg.header.len + kTrailerSize);
  l.in_used -= size;
  if (l.in_used > 0) std::memmove(l.in, l.in + size, static_cast<size_t>(l.in_used));
  // What is left is the start of the next message, which is due within the bound from now.
  l.partial_since_ms = l.in_used > 0 ? NowMs() : 0;
  return LinkTake::kMessage;
}

bool LinkHasMessage(const ConnEntry& e) {
  const Link& l = e.link;
  if (l.in_used < static_cast<int>(kHeaderSize)) return false;
  const uint16_t len = LenAt(l.in);
  return len > kMaxPayload || l.in_used >= static_cast<int>(WireSize(len));
}

LinkSend LinkQueue(ConnEntry& e, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
                   const void* payload, uint16_t len) {
  Link& l = e.link;
  const size_t need = WireSize(payload == nullptr ? 0 : len);
  if (l.out_used + need > sizeof l.out) {
    if (!LinkFlush(e)) return LinkSend::kFailed;
    if (l.out_used + need > sizeof l.out) return LinkSend::kFull;
  }
  l.out_used += static_cast<int>(EncodeMessageAt(l.out + l.out_used, code, flags, src, dst, payload, len));
  return LinkSend::kQueued;
}

bool LinkHold(ConnEntry& e, uint8_t kind, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
              const void* payload, uint16_t len, bool front) {
  Link& l = e.link;
  const size_t need = 1 + WireSize(payload == nullptr ? 0 : len);
  if (l.held_used + need > sizeof l.held) return false;
  uint8_t* at = l.held + l.held_used;
  if (front) {
    std::memmove(l.held + need, l.held, static_cast<size_t>(l.held_used));
    at = l.held;
  }
  at[0] = kind;
  EncodeMessageAt(at + 1, code, flags, src, dst, payload, len);
  l.held_used += static_cast<int>(need);
  return true;
}

bool LinkDropHeldState(ConnEntry& e, uint16_t code, uint16_t src, const void* payload, uint16_t len) {
  constexpr size_t kIdEnd = offsetof(UnitDefinition, unit_id) + sizeof(uint16_t);
  if (payload == nullptr || len < kIdEnd) return false;
  Link& l = e.link;
  for (int at = 0; at < l.held_used;) {
    PacketHeader h;
    std::memcpy(&h, l.held + at + 1, kHeaderSize);
    const int size = 1 + static_cast<int>(WireSize(h.len));
    const uint8_t* held_payload = l.held + at + 1 + kHeaderSize;
    if (h.code == code && h.src == src && h.len >= kIdEnd &&
        std::memcmp(held_payload + offsetof(UnitDefinition, unit_id),
                    static_cast<const uint8_t*>(payload) + offsetof(UnitDefinition, unit_id),
                    sizeof(uint16_t)) == 0) {
      l.held_used -= size;
      std::memmove(l.held + at, l.held + at + size, static_cast<size_t>(l.held_used - at));
      return true;
    }
    at += size;
  }
  return false;
}

int LinkReleaseOne(ConnEntry& e) {
  Link& l = e.link;
  if (l.held_used == 0) return -1;
  const int kind = l.held[0];
  const int size = static_cast<int>(WireSize(LenAt(l.held + 1)));
  if (l.out_used + size > static_cast<int>(sizeof l.out)) {
    if (!LinkFlush(e)) return -1;
    if (l.out_used + size > static_cast<int>(sizeof l.out)) return -2;
  }
  std::memcpy(l.out + l.out_used, l.held + 1, static_cast<size_t>(size));
  l.out_used += size;
  l.held_used -= 1 + size;
  std::memmove(l.held, l.held + 1 + size, static_cast<size_t>(l.held_used));
  return kind;
}

bool LinkFlush(ConnEntry& e) {
  Link& l = e.link;
  if (l.out_used == 0 || e.socket < 0) return true;
  for (;;) {
    ssize_t r = send(e.socket, l.out, static_cast<size_t>(l.out_used), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (r > 0) {
      l.out_used -= static_cast<int>(r);
      if (l.out_used > 0) std::memmove(l.out, l.out + r, static_cast<size_t>(l.out_used));
    }
    if (l.out_used == 0)
      l.out_since_ms = 0;
    else if (l.out_since_ms == 0)
      l.out_since_ms = NowMs();
    return true;
  }
}

bool LinkHasUnread(const ConnEntry& e) {
  if (LinkHasMessage(e)) return true;
  int pending = 0;
  return e.socket >= 0 && ioctl(e.socket, FIONREAD, &pending) == 0 && pending > 0;
}

}  // namespace ztrqs
