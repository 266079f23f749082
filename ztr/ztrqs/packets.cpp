#include "ztr/ztrqs/packets.h"

#include <cstring>

#include "ztr/ztrqs/clock.h"
#include "ztr/ztrqs/conn_table.h"
#include "ztr/ztrqs/delivery.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/roles.h"
#include "ztr/ztrqs/store.h"

using namespace common;

namespace ztrqs {

namespace {

// Sends a stored packet exactly as it was received: its code, flags, addresses and payload.
void SendStored(Server& s, ConnEntry& to, const uint8_t* packet) {
  PacketHeader h = StoredHeader(packet);
  SendTo(s, to, h.code, h.flags, h.src, h.dst, packet + kStoredMessageOffset + kHeaderSize, h.len);
}

const char* UnitName(const ConnEntry* e, char (&out)[21]) {
  out[0] = '\0';
  return e != nullptr ? Shown(e->unit.name, out) : out;
}

}  // namespace

void QueueCommand(Server& s, ConnEntry& unit, uint16_t code) {
  static const uint8_t kNoPayload[kTrailerSize] = {};
  // The request came first: it is parked before the command overtakes it, so the command's
  // PENDING state is the one the consoles are left with.
  ReleaseHeld(s, unit);
  PacketHeader h{code, 0, unit.PROID, unit.CONID, 0, 0};
  if (unit.buffer != nullptr && BufferPktAdd(s, unit.buffer, h, kNoPayload, 0) == nullptr)
    LogLine(s, "%s %s for unit %04X not stored: its command room is full", kProblem, MessageName(code),
            unit.CONID);
  unit.unit.state = code == MSG_RUN     ? UNIT_RUN_PENDING
                    : code == MSG_PAUSE ? UNIT_PAUSE_PENDING
                                        : UNIT_STOP_PENDING;
  if (unit.waiting_for != 0) unit.waiting_for = unit.PROID;
  NotifyState(s, unit);
  TryDeliver(s, unit);
}

void TryDeliver(Server& s, ConnEntry& unit) {
  if (unit.held) {
    if (BufferPktFind(unit.buffer, unit.PROID, 0) != nullptr ||
        BufferPktFind(unit.buffer, unit.held_source, 0) != nullptr)
      ReleaseHeld(s, unit);
    return;
  }
  if (unit.waiting_for == 0) return;
  uint8_t* packet = BufferPktFind(unit.buffer, unit.waiting_for, 0);
  if (packet == nullptr) return;
  SendStored(s, unit, packet);
  unit.waiting_for = 0;
  BufferPktDel(s, unit.buffer, packet);
}

void DeliverPending(Server& s) {
  for (auto& e : s.ConnList) {
    if (e.in_use && e.waiting_for != 0) TryDeliver(s, e);
  }
}

void ParkUnit(Server& s, ConnEntry& unit, uint16_t waiting_for) {
  unit.waiting_for = waiting_for;
  Answer(s, unit, MSG_WAIT);
  ExpectAnswer(unit);
  TryDeliver(s, unit);
}

void HandlePacketMessage(Server& s, ConnEntry& sender, const Message& msg) {
  const PacketHeader& h = msg.header;
  int32_t result = PKT_STORED;
  // A unit talks to the units of its own project only.
  ConnEntry* to = ProjectOf(h.dst) == sender.PROID ? FindConn(s, h.dst) : nullptr;
  if (to != nullptr) {
    char from_name[21], to_name[21];
    TraceLine(s, "PACKEt from %s(%04X) to %s(%04X) len = %d", UnitName(&sender, from_name), h.src,
              UnitName(to, to_name), h.dst, h.len);
    if (to->buffer == nullptr)
      result = PKT_NO_STORE;
    else if (BufferPktAdd(s, to->buffer, h, msg.payload, h.flags) == nullptr)
      result = PKT_NO_ROOM;
  } else {
    Print(s, "Packet to unknown destination");
    result = PKT_NO_RECEIVER;
  }
  // A parked receiver gets its packet before the sender's ACK: that is the packet's path.
  if (result == PKT_STORED && (to->waiting_for != 0 || to->held)) {
    TryDeliver(s, *to);
    SendAfterListed(s, sender);
  }
  AnswerAckValue(s, sender, result);
}

void HandleBroadcast(Server& s, ConnEntry& sender, const Message& msg) {
  PacketHeader h = msg.header;
  h.code = MSG_PACKET;
  int32_t result = PKT_STORED;
  bool handed = false;  // a parked receiver was given its copy
  for (auto& e : s.ConnList) {
    if (!e.in_use || e.PROID != ProjectOf(h.src) || e.CONID == e.PROID || e.CONID == h.src) continue;
    int32_t r = PKT_STORED;
    if (e.buffer == nullptr)
      r = PKT_NO_STORE;
    else if (BufferPktAdd(s, e.buffer, h, msg.payload, h.flags) == nullptr)
      r = PKT_NO_ROOM;
    if (r != PKT_STORED) {
      if (result == PKT_STORED) result = r;  // the first copy that was lost names the reason
    } else if (e.waiting_for != 0 || e.held) {
      TryDeliver(s, e);
      handed = true;
    }
  }
  if (handed) SendAfterListed(s, sender);
  AnswerAckValue(s, sender, result);
}

void HandleCommand(Server& s, ConnEntry& console, const Message& msg) {
  UnitDefinition record;
  ConnEntry* unit = nullptr;
  if (ConsoleCommand(s, console, msg, record, &unit)) QueueCommand(s, *unit, msg.header.code);
}

namespace {

// The answer to a packet request. A request that finds nothing and may wait is first held for
// kRequestHoldUs: a receiver that asks just before its packet arrives then gets the packet as the
// reply, without MSG_WAIT, its answer and two state notifications on the packet's path.
void AnswerRequest(Server& s, ConnEntry& unit, uint16_t wanted, uint16_t flags, bool may_hold) {
  if (BufferPktFind(unit.buffer, unit.PROID, 0) != nullptr) {
    unit.unit.state = UNIT_RECV_BLOCK;
    unit.waiting_for = unit.PROID;
    NotifyState(s, unit);
    ParkUnit(s, unit, unit.PROID);
    return;
  }
  if (uint8_t* packet = BufferPktFind(unit.buffer, wanted, 0); packet != nullptr) {
    SendStored(s, unit, packet);
    BufferPktDel(s, unit.buffer, packet);
    if (unit.waiting_for != 0) {
      unit.waiting_for = 0;
      unit.unit.state = UNIT_RUNNING;
      NotifyState(s, unit);
    }
    return;
  }
  if (flags & PKT_NOWAIT) {
    Answer(s, unit, MSG_NO_PACKET);
    return;
  }
  if (may_hold && unit.waiting_for == 0) {
    unit.held = true;
    unit.held_source = wanted;
    unit.held_until_us = NowUs() + kRequestHoldUs;
    return;
  }
  unit.waiting_for = wanted;
  unit.unit.state = UNIT_RECV_BLOCK;
  NotifyState(s, unit);
  ParkUnit(s, unit, wanted);
}

}  // namespace

void HandlePacketRequest(Server& s, ConnEntry& unit, const Message& msg) {
  AnswerRequest(s, unit, msg.header.src, msg.header.flags, true);
}

void ReleaseHeld(Server& s, ConnEntry& unit) {
  if (!unit.held) return;
  unit.held = false;
  AnswerRequest(s, unit, unit.held_source, 0, false);
}

int64_t CheckHeld(Server& s) {
  int64_t now = 0;
  int64_t earliest = 0;
  for (auto& e : s.ConnList) {
    if (!e.in_use || !e.held) continue;
    if (now == 0) now = NowUs();
    if (e.held_until_us <= now)
      ReleaseHeld(s, e);
    else if (earliest == 0 || e.held_until_us < earliest)
      earliest = e.held_until_us;
  }
  return earliest;
}

}  // namespace ztrqs
