// ConnList: the table of everything the server talks to, and the ways a message goes to or comes
// from an entry (answers, awaited replies, notifications to a project's consoles).
#pragma once

#include <cstdint>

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

// The first free slot with the given socket, addresses and record (zeros when null), or null when
// the table is full.
ConnEntry* ConnListAdd(Server& s, int socket, uint16_t conid, uint16_t proid, const UnitDefinition* record);
// A cleared screen copy from the start-up pool (null when none is left), and its return.
ScreenBuffer* ScreenNew(Server& s);
void ScreenRelease(Server& s, ScreenBuffer* screen);

// Drops an entry completely; a unit entry is reported to its consoles as NO ZUZI.
void ConnListDel(Server& s, ConnEntry& e);
// A unit program's connection has gone: the entry stays, without socket, packets or screen, GHOST.
void UnitDisconnect(Server& s, ConnEntry& e);
// Handles a connection that has gone: consoles and unregistered connections are dropped, units
// disconnected.
void DropConnection(Server& s, ConnEntry& e);

// Records that a peer failed (logged once, with the reason); it is dropped by ReapDead.
void MarkDead(Server& s, ConnEntry& e, const char* why);
// Drops every entry marked dead. Called by the loop between messages, never inside a handler.
void ReapDead(Server& s);

// Sends one message to the entry with the send trace. A console that still owes an answer gives
// it first, so that a console never has two server messages in flight. A failed send marks the
// peer dead; an entry without socket sends nothing.
void SendTo(Server& s, ConnEntry& e, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
            const void* payload, uint16_t len);
// Answers the entry: src QS_ADDRESS, dst its CONID.
void Answer(Server& s, ConnEntry& e, uint16_t code, const void* payload = nullptr, uint16_t len = 0);
// Answers MSG_ACK with a 4-byte int32.
void AnswerAckValue(Server& s, ConnEntry& e, int32_t value);

// Reads the next message of an exchange into msg, within kPeerTimeoutMs, with the receive trace.
// False when the peer did not deliver one whole message in time; it is then marked dead.
bool AwaitMessage(Server& s, ConnEntry& e, Message& msg);
// The peer owes one answer, read and discarded when it arrives.
void ExpectAnswer(ConnEntry& e);
// Reads an owed answer now (blocking, bounded).
void CollectAnswer(Server& s, ConnEntry& e);
// The loop found an entry that owes an answer readable: reads and discards it, or drops the peer.
void ReadOwedAnswer(Server& s, ConnEntry& e);
// Peers whose owed answer is overdue count as gone. Returns the earliest deadline still open
// (0 when none).
int64_t CheckOwedAnswers(Server& s);

// Sends the message to every console of the project (in slot order) with dst = its CONID. Each
// console owes one answer.
void NotifyZNConsole(Server& s, uint16_t proid, uint16_t source, uint16_t code, const void* payload,
                     uint16_t len);
inline void NotifyState(Server& s, const ConnEntry& unit) {
  NotifyZNConsole(s, unit.PROID, QS_ADDRESS, MSG_UNIT_STATE, &unit.unit, sizeof unit.unit);
}

}  // namespace ztrqs
