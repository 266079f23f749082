// Framing of queue-server messages over a stream socket: a message is sent and read whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "common/protocol.h"

namespace common {

// Longest wait for the rest of a message, or for an awaited answer, before the peer counts as silent.
inline constexpr int kPeerTimeoutMs = 3000;

// One received message. The payload area has room for the largest payload and the trailer.
struct Message {
  PacketHeader header{};
  uint8_t payload[kMaxPayload + kTrailerSize]{};

  size_t wire_size() const { return WireSize(header.len); }
  // The first n payload bytes as a little-endian integer of type T, or fallback when too short.
  template <typename T>
  T PayloadAs(T fallback = T{}) const {
    if (header.len < sizeof(T)) return fallback;
    T value;
    std::memcpy(&value, payload, sizeof(T));
    return value;
  }
};

enum class RecvStatus {
  kOk,         // a whole message is in the Message
  kClosed,     // the peer closed the connection before the first byte of a message
  kTruncated,  // the peer closed the connection inside a message
  kTimeout,    // the peer sent nothing, or stopped inside a message, for the whole wait
  kTooLong,    // the header announced a payload above kMaxPayload
  kError,      // the socket failed; error holds the system's error number
};

struct RecvResult {
  RecvStatus status = RecvStatus::kError;
  int bytes = 0;  // bytes taken from the socket for this message
  int error = 0;  // errno for kError
  bool ok() const { return status == RecvStatus::kOk; }
};

const char* RecvStatusText(RecvStatus status);

// Exactly WireSize(len) bytes: header, payload (or nothing), then zeros in the trailer.
// reserved is written as 0.
std::vector<uint8_t> EncodeMessage(uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
                                   const void* payload, uint16_t len);

// Writes the same bytes at out, which has room for them (a null payload writes len 0); returns their
// count. REQUIRES: len <= kMaxPayload.
size_t EncodeMessageAt(uint8_t* out, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
                       const void* payload, uint16_t len);

// Appends the same bytes to *out, so that several messages can leave in one send.
void AppendMessage(std::vector<uint8_t>* out, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
                   const void* payload, uint16_t len);

// Sends size bytes whole, waiting for a full send buffer at most kPeerTimeoutMs in all.
bool SendWhole(int fd, const void* data, size_t size);

// Sends one message whole (the socket may be blocking or not; a full send buffer is waited for at
// most kPeerTimeoutMs). A null payload sends len 0. REQUIRES: len <= kMaxPayload.
// Returns false when the message could not be sent whole; callers that do not care may ignore it.
bool MsgSend(int fd, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst, const void* payload,
             uint16_t len);

// Reads one whole message, however the stream splits or joins messages: the 12-byte header, then
// len + 4 bytes. Waits at most timeout_ms for each part (negative waits without a limit). Never
// reads beyond the message, so the next one stays in the socket.
RecvResult MsgRecv(int fd, Message& msg, int timeout_ms = kPeerTimeoutMs);

}  // namespace common
