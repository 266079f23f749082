// The bytes of one connection (Link): one receive takes in what the socket has, whole messages are
// taken from it in order, and what goes out in a turn is collected and leaves with one send.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

enum class LinkRead { kData, kNothing, kClosed, kError };
// One receive into the input. kClosed is the peer's orderly end; *error holds errno for kError.
LinkRead LinkReceive(ConnEntry& e, int* error);

enum class LinkTake { kMessage, kIncomplete, kTooLong };
// Takes the next whole message from the input into msg (framing: header, len payload bytes, four
// trailer bytes). kTooLong leaves the header in msg.
LinkTake LinkNext(ConnEntry& e, Message& msg);
bool LinkHasMessage(const ConnEntry& e);

// Appends one message to what leaves this turn. False when out has no room even after a send.
bool LinkQueue(ConnEntry& e, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst, const void* payload,
               uint16_t len);
// Appends one message to those held back; kind is the held message's kind byte. False when full.
bool LinkHold(ConnEntry& e, uint8_t kind, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
              const void* payload, uint16_t len);
// Moves the first held message to out and returns its kind byte (-1: nothing held).
int LinkReleaseOne(ConnEntry& e);

// Sends what out holds with one send. False when the socket failed; what it did not take stays.
bool LinkFlush(ConnEntry& e);
// Waits, at most the peer bound, until out has been sent whole. False when it was not.
bool LinkFlushWait(ConnEntry& e);

}  // namespace ztrqs
