// The queue-server protocol: header, message codes, addresses and the names used in log lines.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace common {

static_assert(std::endian::native == std::endian::little,
              "records and headers travel in the host's order, which must be little-endian");

// 12 bytes in front of every message; every field is a little-endian uint16.
struct PacketHeader {
  uint16_t code;
  uint16_t flags;
  uint16_t src;
  uint16_t dst;
  uint16_t len;
  uint16_t reserved;
};
static_assert(sizeof(PacketHeader) == 12);
static_assert(offsetof(PacketHeader, code) == 0);
static_assert(offsetof(PacketHeader, flags) == 2);
static_assert(offsetof(PacketHeader, src) == 4);
static_assert(offsetof(PacketHeader, dst) == 6);
static_assert(offsetof(PacketHeader, len) == 8);
static_assert(offsetof(PacketHeader, reserved) == 10);

// A message on the wire: header, len payload bytes, 4 trailing bytes without meaning.
inline constexpr size_t kHeaderSize = 12;
inline constexpr size_t kTrailerSize = 4;
inline constexpr size_t kMaxMessageSize = 2048;
inline constexpr size_t kMaxPayload = kMaxMessageSize - kHeaderSize - kTrailerSize;  // 2032
constexpr size_t WireSize(size_t len) { return kHeaderSize + len + kTrailerSize; }

// Option bits of PacketHeader::flags.
inline constexpr uint16_t PKT_REPLACE = 0x0001;
inline constexpr uint16_t PKT_NOWAIT = 0x0002;

// Addresses.
inline constexpr uint16_t QS_ADDRESS = 0xFFFF;
inline constexpr uint16_t ANY_SOURCE = 0x00FF;  // any address whose low byte is 0xFF
constexpr bool IsAnySource(uint16_t address) { return (address & 0xFF) == 0xFF; }
constexpr uint16_t ProjectOf(uint16_t conid) { return conid & 0xFF00; }
constexpr uint16_t UnitIdOf(uint16_t conid) { return conid & 0x00FF; }

enum MessageCode : uint16_t {
  MSG_ACK = 0,
  MSG_REXEC_TRY = 200,
  MSG_REXEC_OK = 201,
  MSG_REXEC_FAILED = 202,
  MSG_PROJECT_DEFINITION = 203,
  MSG_NO_CONNECTIONS = 204,
  MSG_TOO_MANY_PROJECTS = 205,
  MSG_PROJECT_EXISTS = 206,
  MSG_PROJECT_ACCEPTED = 207,
  MSG_UNIT_DEFINITION = 208,
  MSG_UPDATE_REQUEST = 209,
  MSG_NO_SUCH_PROJECT = 210,
  MSG_PING = 211,
  MSG_UNREGISTER_PROJECT = 212,
  MSG_UNIT_STATE = 213,
  MSG_UNREGISTER_DONE = 214,
  MSG_UNIT_REGISTER = 215,
  MSG_UNIT_PROID = 216,
  MSG_UNIT_REFUSED = 217,
  MSG_UNIT_ACCEPTED = 218,
  MSG_ALREADY_RUNNING = 219,
  MSG_UNIT_COMPLETED = 220,
  MSG_BYE = 221,
  MSG_PACKET = 222,
  MSG_BARRIER = 223,
  MSG_BARRIER_REFUSED = 224,
  MSG_RUN = 225,
  MSG_PACKET_REQUEST = 226,
  MSG_WAIT = 227,
  MSG_NO_PACKET = 228,
  MSG_PAUSE = 229,
  MSG_UNIT_PAUSED = 230,
  MSG_STOP = 231,
  MSG_UNIT_STOPPED = 232,
  MSG_UNIT_RUNNING = 233,
  MSG_UNIT_AT_BARRIER = 234,
  MSG_BARRIER_EXIT = 235,
  MSG_SCREEN_TEXT = 236,
  MSG_KEY = 237,
  MSG_UNIT_SCANF = 238,
  MSG_BROADCAST = 239,
};

// Result carried by the 4-byte MSG_ACK that answers MSG_PACKET and MSG_BROADCAST. A peer that
// ignores the payload of an ACK sees a plain ACK.
enum PacketStoreResult : int32_t {
  PKT_STORED = 0,
  PKT_NO_ROOM = 1,       // the receiver's store is full
  PKT_NO_RECEIVER = 2,   // no unit has that address
  PKT_NO_STORE = 3,      // the address is not a unit (a console, or an unregistered connection)
  PKT_BAD_SOURCE = 4,    // src is not the sender's own address
  PKT_TOO_LARGE = 5,     // larger than a store can ever hold
};

// The name of each code as the trace log writes it (MessageName looks it up).
struct MessageNameEntry {
  uint16_t code;
  const char* text;
};
inline constexpr size_t kMessageNameCount = 30;
extern const MessageNameEntry MessageNames[kMessageNameCount];

// Text of the first MessageNames entry with this code, else "unknown message".
const char* MessageName(uint16_t code);

}  // namespace common
