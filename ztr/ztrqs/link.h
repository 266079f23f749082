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
LinkTake LinkNext(ConnEntry& e, common::Message& msg);
bool LinkHasMessage(const ConnEntry& e);

enum class LinkSend { kQueued, kFull, kFailed };
// Appends one message to what leaves this turn. kFull when out has no room even after a send that
// does not wait: the peer has left kOutSize and its socket's buffers unread. kFailed: the socket failed.
LinkSend LinkQueue(ConnEntry& e, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
                   const void* payload, uint16_t len);
// Appends one message to those held back (or puts it ahead of them); kind is the held message's kind
// byte. False when full.
bool LinkHold(ConnEntry& e, uint8_t kind, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
              const void* payload, uint16_t len, bool front = false);
// Takes out the oldest held message of the code from src whose payload starts with the record of
// the same unit as payload does (a state report the newer one replaces). False when none is held.
bool LinkDropHeldState(ConnEntry& e, uint16_t code, uint16_t src, const void* payload, uint16_t len);
// Moves the first held message to out and returns its kind byte (-1: nothing held; -2: out has no
// room for it even after a send that does not wait).
int LinkReleaseOne(ConnEntry& e);

// Sends what out holds with one send that does not wait. False when the socket failed; what it did
// not take stays.
bool LinkFlush(ConnEntry& e);
// The peer has sent what has not been served yet: a whole message taken in, or bytes the socket
// holds. Such a peer is not late, whatever its deadlines say: the loop has not come to it.
bool LinkHasUnread(const ConnEntry& e);

}  // namespace ztrqs
