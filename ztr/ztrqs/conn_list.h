// ConnList: the table of everything the server talks to, and the ways a message goes to or comes
// from an entry (answers, events held while the peer may not take them, owed answers,
// notifications to a project's consoles, the steps of exchanges).
#pragma once

#include <cstdint>

#include "ztr/ztrqs/deadlock.h"
#include "ztr/ztrqs/server.h"

namespace ztrqs {

// Roles. A console's CONID equals its PROID; an unregistered connection has both 0; a unit entry
// has CONID = PROID + unit ID.
inline bool IsConsole(const ConnEntry& e) {
  return e.PROID != 0 && e.CONID == e.PROID;
}
inline bool IsUnregistered(const ConnEntry& e) {
  return e.CONID == 0 && e.PROID == 0;
}
inline bool IsUnitEntry(const ConnEntry& e) {
  return e.CONID != e.PROID;
}
inline bool HasSocket(const ConnEntry& e) {
  return e.socket >= 0 && !e.dead;
}
inline int SlotOf(const Server& s, const ConnEntry& e) {
  return static_cast<int>(&e - s.ConnList);
}

int64_t NowMs();

// The first in-use entry with this CONID, or null.
ConnEntry* FindConn(Server& s, uint16_t conid);
// The same, but only a unit entry.
ConnEntry* FindUnit(Server& s, uint16_t conid);

// ConnListAdd: the first free slot with the given socket, addresses and record (zeros when null),
// or null when the table is full.
ConnEntry* ConnListAdd(Server& s, int socket, uint16_t conid, uint16_t proid, const UnitDefinition* record);
// ScreenNew: a cleared screen copy from the start-up pool (null when none is left), and its return.
ScreenBuffer* ScreenNew(Server& s);
void ScreenRelease(Server& s, ScreenBuffer* screen);

// ConnListDel: drops an entry completely; a unit entry is reported to its consoles as NO ZUZI.
void ConnListDel(Server& s, ConnEntry& e);
// UnitDisconnect: a unit program's connection has gone; the entry stays, without socket, packets
// or screen, GHOST.
void UnitDisconnect(Server& s, ConnEntry& e);
// Handles a connection that has gone: consoles and unregistered connections are dropped, units
// disconnected.
void DropConnection(Server& s, ConnEntry& e);
// Closes the entry's socket and takes it out of the loop's watch.
void CloseSocketOf(Server& s, ConnEntry& e);

// Records that a peer failed (logged once, with the reason); it is dropped by ReapDead.
void MarkDead(Server& s, ConnEntry& e, const char* why);
// Drops every entry marked dead. Called by the loop between messages, never inside a handler.
void ReapDead(Server& s);

// Sends one message to the entry now, in turn after what it was sent before: a reply or the next
// step of an exchange. An entry without socket is sent nothing.
void SendTo(Server& s, ConnEntry& e, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
            const void* payload, uint16_t len);
// A message the peer did not ask for. It waits while the entry is inside an exchange, and, for a
// console, while it owes an answer, so a console never has two server messages in flight. With
// owed the peer answers it, and the answer is handled as owed says.
void SendEvent(Server& s, ConnEntry& e, uint16_t code, uint16_t src, uint16_t dst, const void* payload,
               uint16_t len, const Owed* owed);
// Answers the entry: src QS_ADDRESS, dst its CONID.
void Answer(Server& s, ConnEntry& e, uint16_t code, const void* payload = nullptr, uint16_t len = 0);
// Answers MSG_ACK with a 4-byte int32.
void AnswerAckValue(Server& s, ConnEntry& e, int32_t value);

// The peer owes one answer (to a MSG_WAIT), taken as its next message and discarded.
void ExpectAnswer(ConnEntry& e);
// The entry's next message is the answer it owed: traced, handled as owed, and the entry may be
// sent what was held for it.
void TakeOwedAnswer(Server& s, ConnEntry& e, const Message& msg);

// A console's message that came where its answer was owed but is none (a request that crossed the
// notification) is taken as the answer all the same, as the console expects, and the console is sent
// nothing until it has sent that request again and had it served: BeginResent before the request is
// served, EndResent after (or when the console does not send it again in time).
void BeginResent(ConnEntry& e, const Message& msg);
void EndResent(Server& s, ConnEntry& e);

// The entry starts (or moves on to) a step of an exchange; its next message is due within the
// peer bound.
void BeginStep(ConnEntry& e, Step step);
// The exchange is over: what was held for the entry may go.
void EndExchange(Server& s, ConnEntry& e);

// Peers that are overdue (an owed answer, an exchange's next message, the rest of a message, or a
// send the socket has not taken) count as gone. Returns the earliest deadline still open (0: none).
int64_t CheckDeadlines(Server& s);

// Why a peer is dropped that leaves what it is sent unread.
inline constexpr const char kOutputFull[] = "output full";
// A console holding more than this, unsent, is behind: its project's units are served no further
// until it has caught up, so that a unit that prints is kept to its console's pace while every other
// peer goes on. Half the held room, so the project's other events still find a place.
inline constexpr int kBehindHeld = kHeldSize / 2;
bool ProjectBehind(const Server& s, uint16_t proid);
// Brings the loop's watch of the entry's socket in line: writability while out holds what the socket
// did not take, readability unless it is a unit whose project is behind.
void UpdateWatch(Server& s, ConnEntry& e);
// The same for every unit entry (after a turn's consoles have answered or fallen behind).
void UpdatePauses(Server& s);

// Lists the entry among those with output in this turn.
void MarkDirty(Server& s, ConnEntry& e);
// Sends what every entry was given in this turn, each with one send, in the order they got it.
void FlushLinks(Server& s);

// NotifyZNConsole: the message to every console of the project (in slot order) with dst = its
// CONID. Each console owes one answer.
void NotifyZNConsole(Server& s, uint16_t proid, uint16_t source, uint16_t code, const void* payload,
                     uint16_t len);
// Every change of a unit's state is one the deadlock watch looks at.
inline void NotifyState(Server& s, const ConnEntry& unit) {
  WatchForDeadlock(s, unit.PROID);
  NotifyZNConsole(s, unit.PROID, QS_ADDRESS, MSG_UNIT_STATE, &unit.unit, sizeof unit.unit);
}

}  // namespace ztrqs
