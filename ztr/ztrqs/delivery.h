// The ways a message goes to or comes from an entry: answers, events held while the peer may not take
// them, owed answers, the steps of exchanges, notifications to a project's consoles, and each turn's
// output sent.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

// Records that a peer failed (logged once, with the reason); it is dropped by ReapDead.
void MarkDead(Server& s, ConnEntry& e, const char* why);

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
void TakeOwedAnswer(Server& s, ConnEntry& e, const common::Message& msg);

// A console's message that came where its answer was owed but is none (a request that crossed the
// notification) is taken as the answer all the same, as the console expects, and the console is sent
// nothing until it has sent that request again and had it served: BeginResent before the request is
// served, EndResent after (or when the console does not send it again in time).
void BeginResent(ConnEntry& e, const common::Message& msg);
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
// The entry's socket has moved to this slot (a unit program's connection to its unit's entry).
void WatchMoved(Server& s, ConnEntry& e);
// The same for every unit entry (after a turn's consoles have answered or fallen behind).
void UpdatePauses(Server& s);

// Lists the entry among those with output in this turn.
void MarkDirty(Server& s, ConnEntry& e);
// What the entry is given next in this turn leaves after the output of every connection listed before
// it: the sender's ACK of a packet handed to a parked receiver, so the receiver has it first.
void SendAfterListed(Server& s, ConnEntry& e);
// Sends what every entry was given in this turn, each with one send (on the senders, if any), in the
// order they got it as far as SendAfterListed asks.
void FlushLinks(Server& s);

// NotifyZNConsole: the message to every console of the project (in slot order) with dst = its
// CONID. Each console owes one answer.
void NotifyZNConsole(Server& s, uint16_t proid, uint16_t source, uint16_t code, const void* payload,
                     uint16_t len);
// Every change of a unit's state is one the deadlock watch looks at.
inline void NotifyState(Server& s, const ConnEntry& unit) {
  WatchForDeadlock(s, unit.PROID);
  NotifyZNConsole(s, unit.PROID, common::QS_ADDRESS, common::MSG_UNIT_STATE, &unit.unit, sizeof unit.unit);
}

}  // namespace ztrqs
