// The console's queue-server client: register, attach and refresh, unregister, disconnect, and what
// the server's notifications do to the console. The connection itself, the synchronous requests and
// the switch of notifications are the link's (queue_link.h), the defaults the console's
// (console_defaults.h); both are declared here as well for the callers of the client.
#pragma once

#include <cstdint>
#include <vector>

#include "common/framing.h"
#include "zn/core/console.h"
#include "zn/core/console_defaults.h"
#include "zn/core/queue_link.h"

namespace zn::core {

// The client's handling of what the link meets on its own: notifications applied to the project, the
// map and the screens (and answered when they were waiting), a lost connection handled as the socket's
// close. ProjectRegister puts it on the connection; a socket handed to the console some other way (a
// test's socket pair) needs it put there too.
extern const QueueLinkEvents kQueueClientEvents;

// 0 accepted, MSG_PROJECT_EXISTS attached to a project of that name, 1 no connection, or the code
// that refused the registration (after the "Register Project" problem box and a disconnect).
int ProjectRegister(Console& c);

// The "Register Project" question for a project already on the server; Yes may run the save prompt
// first (its Cancel makes the answer Cancel).
MsgAnswer AskAlreadyRegistered(Console& c);

// Takes the server's states, tokens and screens for the units it holds under this console's own IDs
// and names; the records themselves (what a start runs, and where) stay the console's. Where the
// server's records differ, a warning box captioned caption lists the differences. 0 or 1.
int ProjectRefresh(Console& c, const char* caption);

// What the server holds for the console's project name, in its order, without passwords; and the
// notification that came where a further record was announced, which the caller still has to handle.
struct ServerCopy {
  std::vector<common::UnitDefinition> records;
  std::vector<std::vector<uint8_t>> screens;
  bool has_notification = false;
  common::Message notification;
};
// The download of a refresh, nothing applied. 0 or 1 ("no connection to ZUZI" box without one).
int ProjectDownload(Console& c, ServerCopy& copy);

// Takes a downloaded copy in as ProjectRefresh does (states, tokens and screens of the console's own
// units; a box captioned caption lists any differences) and handles the notification it ends with.
void ProjectTakeServerCopy(Console& c, const ServerCopy& copy, const char* caption);
// Project > Unregister: the server is asked to forget the project; its answer and the units' ends
// come as notifications. Nothing without a connection.
void ProjectUnregister(Console& c);
// Ends the link and leaves the project registered on the server: every unit NO ZUZI, the screens
// emptied, the map repainted. Nothing without a connection.
void ProjectDisconnect(Console& c);

// The socket's notification: readable or closed (a socket notifier reports nothing else). error is
// the socket's pending error, 0 for none.
enum class QueueEvent { kRead, kClose };
void OnQueueSocketEvent(Console& c, QueueEvent event, int error = 0);
// The queue socket was reported ready (readable, hung up or in error), as every front end's loop
// learns it: a peek tells a message from the end of the connection and OnQueueSocketEvent gets which.
// False when there was nothing to read after all: nothing is done, and notifications stay as they were.
bool QueueSocketReady(Console& c);

// Reads and answers one notification, and those already waiting behind it up to a portion
// (kNotificationsPerTurn). False when nothing could be read (the connection is gone and
// has been handled as a close).
bool HandleFD_READ(Console& c);

// Applies a server's report to the unit of the same ID and name: its state and token; the rest of
// the record stays the console's. 0, or 1 (logged) when no unit has that ID or it has another name.
int UpdateUnitState(Console& c, const common::UnitDefinition& record);

// Applies and answers one received notification (as HandleFD_READ does after its receive).
void AnswerNotification(Console& c, const common::Message& msg);

}  // namespace zn::core
