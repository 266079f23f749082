// The console's one connection to the queue server: register, attach and refresh, unregister,
// disconnect, the synchronous requests, and the notifications the server sends.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/framing.h"
#include "zn/core/console.h"

// The document's defaults (name "NONAME", "localhost", 2001, label) and an emptied screen table.
void ProjectDefaults(Console& c);

// 0 connected (also when already connected), 1 failure. The connection attempt is bounded.
int ServerConnect(Console& c);

// 0 accepted, MSG_PROJECT_EXISTS attached to a project of that name, 1 no connection, or the code
// that refused the registration (after the "Register Project" problem box and a disconnect).
int ProjectRegister(Console& c);

// The "Register Project" question for a project already on the server; Yes may run the save prompt
// first (its Cancel makes the answer Cancel).
MsgAnswer AskAlreadyRegistered(Console& c);

// Replaces the units by the server's, in the server's order, with their screens. 0 or 1.
int ProjectRefresh(Console& c);
int ProjectUnregister(Console& c);
int ProjectDisconnect(Console& c);

// Notifications of the socket off (and the socket blocking) or on. 1 without a socket.
int AsyncOff(Console& c);
int SocketAsyncOn(Console& c);

// Sends one request (src PROID, dst QS_ADDRESS) and returns the code of its reply, 0 when none came.
// Notifications already waiting are answered first; a notification that arrives in place of the
// reply is applied, not answered, and the request is sent again, so crossing messages lose nothing.
// reply, when given, receives the reply message.
uint16_t SendRequest(Console& c, uint16_t code, const void* payload, uint16_t len, Message* reply = nullptr);

// Sends one message that gets no reply (MSG_KEY). A key is confirmed by the server's echo; a
// notification that arrives before the echo shows the key was taken as its answer, so it is sent again.
void SendNoReply(Console& c, uint16_t dst, uint16_t code, const void* payload, uint16_t len);

// The socket's notification: readable or closed. error is the socket's pending error, 0 for none.
enum class QueueEvent { kRead, kClose, kWrite, kAccept, kOther };
void OnQueueSocketEvent(Console& c, QueueEvent event, int error = 0);

// Reads and answers one notification. False when nothing could be read (the connection is gone and
// has been handled as a close).
bool HandleFD_READ(Console& c);

// Applies a server's record to the unit of the same ID, keeping the unit's place on the map.
// 0, or 1 when no unit has that ID.
int UpdateUnitState(Console& c, const UnitDefinition& record);

// Applies and answers one received notification (as HandleFD_READ does after its receive).
void AnswerNotification(Console& c, const Message& msg);

// True for the codes the server sends on its own (state, screen text, ping, end of unregistration).
bool IsNotification(uint16_t code);
