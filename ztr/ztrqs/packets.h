// Packet stores (buff_list) and routing: packets and broadcasts stored for their receivers, console
// commands queued ahead of packets, requests answered, refused or parked, and delivery to parked
// receivers.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

// BufferAlloc: a store from the start-up pool for the owner's packets (null when none is left).
PacketBuffer* BufferAlloc(Server& s, uint16_t owner, int size);
// BufferReset: empties the store; it stays its owner's.
void BufferReset(PacketBuffer* buffer);
// BufferFree: empties the store and hands it back (what BufferClear and the release of the store
// did together).
void BufferFree(Server& s, PacketBuffer* buffer);

// BufferPktAdd: stores a message (header, then len payload bytes and the 4 trailer bytes). Null when it does
// not fit. With PKT_REPLACE in flags the newest packet from the same src goes first.
uint8_t* BufferPktAdd(Server& s, PacketBuffer* buffer, const PacketHeader& header, const uint8_t* payload,
                      uint16_t flags);
void BufferPktDel(Server& s, PacketBuffer* buffer, uint8_t* packet);
// The oldest packet with this PKTID, or from this source, or any when the source is ANY_SOURCE.
uint8_t* BufferPktFind(PacketBuffer* buffer, uint16_t source, uint16_t pktid);

// Accessors of a stored packet.
uint16_t StoredSize(const uint8_t* packet);
uint16_t StoredPktId(const uint8_t* packet);
PacketHeader StoredHeader(const uint8_t* packet);

// QueueCommand: stores a console command for the unit and lets it go ahead of the unit's packets.
void QueueCommand(Server& s, ConnEntry& unit, uint16_t code);
// TryDeliver: sends a parked unit the packet it waits for, if it is stored.
void TryDeliver(Server& s, ConnEntry& unit);
// DeliverPending: the per-turn pass over every parked unit.
void DeliverPending(Server& s);

void HandlePacketMessage(Server& s, ConnEntry& sender, const Message& msg);
void HandleBroadcast(Server& s, ConnEntry& sender, const Message& msg);
void HandleCommand(Server& s, ConnEntry& console, const Message& msg);
void HandlePacketRequest(Server& s, ConnEntry& unit, const Message& msg);
// Answers a held request now: with its command or packet when one is stored, else by parking.
void ReleaseHeld(Server& s, ConnEntry& unit);
// Releases the held requests whose time is up; returns the earliest time still held (0: none).
int64_t CheckHeld(Server& s);
int64_t NowUs();

// Parks a unit after a report or a request that must wait: consoles are told its state, it gets
// MSG_WAIT and owes one answer, which is discarded.
void ParkUnit(Server& s, ConnEntry& unit, uint16_t waiting_for);

}  // namespace ztrqs
