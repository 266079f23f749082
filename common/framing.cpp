#include "common/framing.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>

namespace common {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

enum class IoStatus { kOk, kClosed, kTimeout, kError };

// Reads at least n and at most max bytes (exactly n when max is n). got reports how many arrived,
// also before a failure.
IoStatus ReadExact(int fd, uint8_t* out, size_t n, int timeout_ms, size_t& got, int& error, size_t max = 0) {
  got = 0;
  if (max < n) max = n;
  const bool bounded = timeout_ms >= 0;
  const auto deadline = Clock::now() + std::chrono::milliseconds(bounded ? timeout_ms : 0);
  while (got < n) {
    ssize_t r = recv(fd, out + got, max - got, MSG_DONTWAIT);
    if (r > 0) {
      got += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) return IoStatus::kClosed;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      error = errno;
      return IoStatus::kError;
    }
    pollfd p{fd, POLLIN, 0};
    int wait = bounded ? RemainingMs(deadline) : -1;
    if (bounded && wait == 0) return IoStatus::kTimeout;
    int ready = poll(&p, 1, wait);
    if (ready == 0) return IoStatus::kTimeout;
    if (ready < 0 && errno != EINTR) {
      error = errno;
      return IoStatus::kError;
    }
  }
  return IoStatus::kOk;
}

}  // namespace

size_t EncodeMessageAt(uint8_t* out, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
                       const void* payload, uint16_t len) {
  if (payload == nullptr) len = 0;
  PacketHeader h{code, flags, src, dst, len, 0};
  std::memcpy(out, &h, kHeaderSize);
  if (len > 0) std::memcpy(out + kHeaderSize, payload, len);
  std::memset(out + kHeaderSize + len, 0, kTrailerSize);
  return WireSize(len);
}

const char* RecvStatusText(RecvStatus status) {
  switch (status) {
    case RecvStatus::kOk: return "ok";
    case RecvStatus::kClosed: return "connection closed";
    case RecvStatus::kTruncated: return "connection closed inside a message";
    case RecvStatus::kTimeout: return "peer silent";
    case RecvStatus::kTooLong: return "message too long";
    case RecvStatus::kError: return "socket error";
  }
  return "?";
}

void AppendMessage(std::vector<uint8_t>* out, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
                   const void* payload, uint16_t len) {
  if (payload == nullptr) len = 0;
  const size_t at = out->size();
  out->resize(at + WireSize(len));
  EncodeMessageAt(out->data() + at, code, flags, src, dst, payload, len);
}

std::vector<uint8_t> EncodeMessage(uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
                                   const void* payload, uint16_t len) {
  std::vector<uint8_t> out;
  AppendMessage(&out, code, flags, src, dst, payload, len);
  return out;
}

bool MsgSend(int fd, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst, const void* payload,
             uint16_t len) {
  if (payload == nullptr) len = 0;
  if (len > kMaxPayload) return false;
  uint8_t buf[kMaxMessageSize];
  return SendWhole(fd, buf, EncodeMessageAt(buf, code, flags, src, dst, payload, len));
}

bool SendWhole(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  const auto deadline = Clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  size_t sent = 0;
  while (sent < size) {
    ssize_t r = send(fd, bytes + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      sent += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd p{fd, POLLOUT, 0};
      int wait = RemainingMs(deadline);
      if (wait == 0 || poll(&p, 1, wait) == 0) return false;
      continue;
    }
    return false;
  }
  return true;
}

RecvResult MsgRecv(int fd, Message& msg, int timeout_ms) {
  RecvResult result;
  size_t got = 0;
  // Every message is at least 16 bytes, so asking for 16 never reaches into the next one, and a
  // message without payload arrives with one call.
  uint8_t first[kHeaderSize + kTrailerSize];
  IoStatus s = ReadExact(fd, first, kHeaderSize, timeout_ms, got, result.error, sizeof first);
  std::memcpy(&msg.header, first, got < kHeaderSize ? got : kHeaderSize);
  result.bytes = static_cast<int>(got);
  if (s != IoStatus::kOk) {
    if (s == IoStatus::kClosed)
      result.status = got == 0 ? RecvStatus::kClosed : RecvStatus::kTruncated;
    else
      result.status = s == IoStatus::kTimeout ? RecvStatus::kTimeout : RecvStatus::kError;
    return result;
  }
  if (msg.header.len > kMaxPayload) {
    result.status = RecvStatus::kTooLong;
    return result;
  }
  const size_t early = got - kHeaderSize;  // payload or trailer bytes that came with the header
  std::memcpy(msg.payload, first + kHeaderSize, early);
  s = IoStatus::kOk;
  got = 0;
  if (msg.header.len + kTrailerSize > early)
    s = ReadExact(fd, msg.payload + early, msg.header.len + kTrailerSize - early, timeout_ms, got,
                  result.error);
  result.bytes += static_cast<int>(got);
  switch (s) {
    case IoStatus::kOk: result.status = RecvStatus::kOk; break;
    case IoStatus::kClosed: result.status = RecvStatus::kTruncated; break;
    case IoStatus::kTimeout: result.status = RecvStatus::kTimeout; break;
    case IoStatus::kError: result.status = RecvStatus::kError; break;
  }
  return result;
}

}  // namespace common
