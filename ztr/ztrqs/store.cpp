// The packet stores (buff_list): packets back to back in one fixed area per store, oldest first.
#include "ztr/ztrqs/store.h"

#include <cstring>

#include "ztr/ztrqs/output.h"

using namespace common;

namespace ztrqs {

namespace {

uint16_t Get16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

void Put16(uint8_t* p, uint16_t v) {
  std::memcpy(p, &v, 2);
}

int BytesInUse(const PacketBuffer* b) {
  return static_cast<int>(b->write - b->start);
}

}  // namespace

uint16_t StoredSize(const uint8_t* packet) {
  return Get16(packet);
}
uint16_t StoredPktId(const uint8_t* packet) {
  return Get16(packet + 2);
}
PacketHeader StoredHeader(const uint8_t* packet) {
  PacketHeader h;
  std::memcpy(&h, packet + kStoredMessageOffset, sizeof h);
  return h;
}

PacketBuffer* BufferAlloc(Server& s, uint16_t owner, int size) {
  for (int i = 0; i < kMaxBuffers; ++i) {
    PacketBuffer& b = s.buff_list[i];
    if (b.in_use) continue;
    b.start = s.stores[i];
    b.write = b.start;
    b.capacity = size < kStoreSize ? size : kStoreSize;
    b.owner = owner;
    b.owner_project = ProjectOf(owner);
    b.in_use = 1;
    b.count = 0;
    b.last_pktid = 0;
    ++s.buff_count;
    return &b;
  }
  Print(s, "%s No place in buff_list", kProblem);
  return nullptr;
}

void BufferReset(PacketBuffer* buffer) {
  buffer->count = 0;
  buffer->last_pktid = 0;
  std::memset(buffer->start, 0, static_cast<size_t>(buffer->capacity + kCommandRoom));
  buffer->write = buffer->start;
}

// The stores belong to the Server for its whole life, so freeing one (BufferClear and the release
// of its store in one) only empties it and hands it back.
void BufferFree(Server& s, PacketBuffer* buffer) {
  Print(s, "BufferClear(%04X)\n", buffer->owner);
  BufferReset(buffer);
  buffer->owner = 0;
  buffer->in_use = 0;
  --s.buff_count;
}

uint8_t* BufferPktAdd(Server& s, PacketBuffer* buffer, const PacketHeader& header, const uint8_t* payload,
                      uint16_t flags) {
  const int need = header.len + kStoredOverhead;
  // Commands come from the owner's project address; they alone may use the command room.
  const bool command = header.src == buffer->owner_project && buffer->owner != buffer->owner_project;
  const int room = buffer->capacity + (command ? kCommandRoom : 0) - BytesInUse(buffer);
  if (need > room) return nullptr;
  if (flags & PKT_REPLACE) {
    uint8_t* newest = nullptr;
    for (uint8_t* p = buffer->start; p < buffer->write; p += StoredSize(p)) {
      if (StoredHeader(p).src == header.src) newest = p;
    }
    if (newest != nullptr) BufferPktDel(s, buffer, newest);
  }
  uint8_t* at = buffer->write;
  // PKTID 0 means "no PKTID" to every look-up, so the counter skips it when it wraps.
  if (++buffer->last_pktid == 0) buffer->last_pktid = 1;
  Put16(at, static_cast<uint16_t>(need));
  Put16(at + 2, buffer->last_pktid);
  std::memcpy(at + kStoredMessageOffset, &header, kHeaderSize);
  std::memcpy(at + kStoredMessageOffset + kHeaderSize, payload, header.len + kTrailerSize);
  Put16(at + need - 2, 0);
  buffer->write += need;
  ++buffer->count;
  return at;
}

void BufferPktDel(Server& s, PacketBuffer* buffer, uint8_t* packet) {
  if (packet < buffer->start || packet >= buffer->write) {
    Print(s, "%s BufferPktDel() Packet outside buffer !\n", kProblem);
    return;
  }
  const uint16_t size = StoredSize(packet);
  std::memmove(packet, packet + size, static_cast<size_t>(buffer->write - (packet + size)));
  buffer->write -= size;
  std::memset(buffer->write, 0, size);
  --buffer->count;
}

uint8_t* BufferPktFind(PacketBuffer* buffer, uint16_t source, uint16_t pktid) {
  if (buffer == nullptr) return nullptr;
  for (uint8_t* p = buffer->start; p < buffer->write; p += StoredSize(p)) {
    if (StoredPktId(p) == pktid || StoredHeader(p).src == source || IsAnySource(source)) return p;
  }
  return nullptr;
}

}  // namespace ztrqs
