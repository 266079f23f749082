// The console's link to the queue server: the connection, sending and receiving, the switch of the
// socket's notifications, and the synchronous request whose reply is mended against the notifications
// the server sends on its own. What a notification does to the console is not the link's business: it
// hands each one it meets to the events the connection carries (QueueLinkEvents, console.h).
#pragma once

#include <cstdint>

#include "common/framing.h"
#include "zn/core/console.h"

namespace zn::core {

// The server answers a request in the turn that reads it (it never waits for another peer first), so
// a reply has the plain bound, and something on the port that is not a queue server is named as such
// within it.
inline constexpr int kQueueReplyTimeoutMs = common::kPeerTimeoutMs;

// Notifications are taken in portions of at most this many: per socket event, and before a request
// goes out. A unit that prints without pause so never keeps a command, or the rest of the event loop,
// waiting until it is done.
inline constexpr int kNotificationsPerTurn = 32;

// True when the connection has something to read (or its end) now, without waiting.
bool QueueReadable(const Console& c);

// What a socket reported ready holds, looked at without waiting and without taking anything: a
// message (or its first bytes), the end of the connection, or nothing after all (a wake-up with no
// data). *error gets the socket's error for an end by error, 0 otherwise.
enum class QueuePeek { kNothing, kData, kClosed };
QueuePeek QueueSocketPeek(int fd, int* error);

// True when connected (also when already connected). The connection attempt is bounded.
bool ServerConnect(Console& c);

// Notifications of the socket off (and the socket blocking) or on. False (logged) without a socket.
bool AsyncOff(Console& c);
bool SocketAsyncOn(Console& c);

// Notifications off and the socket closed: not connected any more. Nothing without a socket.
void QueueLinkClose(Console& c);

// True for the codes the server sends on its own (state, screen text, ping, end of unregistration).
bool IsNotification(uint16_t code);

// One message out. False without a connection or when it could not be written (logged).
bool QueueSend(Console& c, uint16_t code, uint16_t src, uint16_t dst, const void* payload, uint16_t len);

// One message in, waited for at most timeout_ms. False without a connection, and when the connection
// closed, broke or stayed silent: that is logged and handed to the events as a lost connection.
bool QueueReceive(Console& c, common::Message& msg, int timeout_ms = common::kPeerTimeoutMs);

// One request and its reply. Notifications already waiting are answered first (one portion); a notification
// that arrives in place of the reply is applied, not answered, and the request is sent again unchanged, so
// crossing messages lose nothing. False when no reply came.
bool QueueExchange(Console& c, uint16_t code, uint16_t src, uint16_t dst, const void* payload, uint16_t len,
                   common::Message& reply);

// Sends one request (src PROID, dst QS_ADDRESS) with notifications off and returns the code of its
// reply, 0 when none came. reply, when given, receives the reply message.
uint16_t SendRequest(Console& c, uint16_t code, const void* payload, uint16_t len,
                     common::Message* reply = nullptr);

// Sends one message that gets no reply (MSG_KEY). A key is confirmed by the server's echo; a
// notification that arrives before the echo shows the key was taken as its answer, so it is sent again.
void SendNoReply(Console& c, uint16_t dst, uint16_t code, const void* payload, uint16_t len);

// A unit's record as it leaves the console: the password stays home (the queue server checks nothing
// with it, and every peer of the server could read it back).
common::UnitDefinition OutgoingRecord(const common::UnitDefinition& unit);

}  // namespace zn::core
