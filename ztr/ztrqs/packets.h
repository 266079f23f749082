// Routing: packets and broadcasts stored for their receivers, console commands queued ahead of
// packets, requests answered, refused or parked, and delivery to parked receivers.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

// QueueCommand: stores a console command for the unit and lets it go ahead of the unit's packets.
void QueueCommand(Server& s, ConnEntry& unit, uint16_t code);
// TryDeliver: sends a parked unit the packet it waits for, if it is stored.
void TryDeliver(Server& s, ConnEntry& unit);
// DeliverPending: the per-turn pass over every parked unit.
void DeliverPending(Server& s);

void HandlePacketMessage(Server& s, ConnEntry& sender, const common::Message& msg);
void HandleBroadcast(Server& s, ConnEntry& sender, const common::Message& msg);
void HandleCommand(Server& s, ConnEntry& console, const common::Message& msg);
void HandlePacketRequest(Server& s, ConnEntry& unit, const common::Message& msg);
// Answers a held request now: with its command or packet when one is stored, else by parking.
void ReleaseHeld(Server& s, ConnEntry& unit);
// Releases the held requests whose time is up; returns the earliest time still held (0: none).
int64_t CheckHeld(Server& s);

// Parks a unit after a report or a request that must wait: consoles are told its state, it gets
// MSG_WAIT and owes one answer, which is discarded.
void ParkUnit(Server& s, ConnEntry& unit, uint16_t waiting_for);

}  // namespace ztrqs
