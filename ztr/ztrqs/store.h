// The packet stores (buff_list): one fixed area per unit (and per project) holding the packets stored
// for it, with room beyond its capacity that only console commands may take.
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
uint8_t* BufferPktAdd(Server& s, PacketBuffer* buffer, const common::PacketHeader& header,
                      const uint8_t* payload, uint16_t flags);
void BufferPktDel(Server& s, PacketBuffer* buffer, uint8_t* packet);
// The oldest packet with this PKTID, or from this source, or any when the source is ANY_SOURCE.
uint8_t* BufferPktFind(PacketBuffer* buffer, uint16_t source, uint16_t pktid);

// Accessors of a stored packet.
uint16_t StoredSize(const uint8_t* packet);
uint16_t StoredPktId(const uint8_t* packet);
common::PacketHeader StoredHeader(const uint8_t* packet);

}  // namespace ztrqs
