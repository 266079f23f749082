// The queue server's tables and program-wide state. Everything is fixed-size and lives in one
// Server object created at start-up; nothing is allocated while the loop runs.
#pragma once

#include <cstdint>

#include "common/framing.h"
#include "common/screen_buffer.h"
#include "common/unit_definition.h"

namespace ztrqs {

inline constexpr int kMaxConnections = 40;
inline constexpr int kMaxProjects = 5;
inline constexpr int kMaxBarriers = 5;
inline constexpr int kMaxBuffers = 40;
inline constexpr int kStoreSize = 4096;
inline constexpr int kBarrierMembers = 40;
inline constexpr int kListenBacklog = 4;
inline constexpr uint16_t kDefaultPort = 2001;
inline constexpr uint16_t kHighestProid = 0xFF00;
// How long a packet request that finds nothing waits for its packet before the unit is parked.
inline constexpr int kRequestHoldUs = 200;

// One packet store: packets back to back from start to write, oldest first.
struct PacketBuffer {
  int32_t in_use;
  int32_t capacity;
  uint8_t* start;
  uint8_t* write;
  uint16_t owner;
  uint16_t owner_project;
  uint16_t count;
  uint16_t last_pktid;
};

// Layout of one stored packet: uint16 size (len + 22), uint16 PKTID, the message as received
// (header, payload, trailer), two unused bytes.
inline constexpr int kStoredOverhead = 22;
inline constexpr int kStoredMessageOffset = 4;

struct ConnEntry {
  uint8_t in_use;
  int socket;  // -1: none (a unit whose program is not connected)
  uint16_t CONID;
  uint16_t PROID;
  uint16_t BID;
  UnitDefinition unit;
  int32_t start_deadline;  // whole seconds since 1970; 0 = none
  PacketBuffer* buffer;
  uint16_t waiting_for;
  ScreenBuffer* screen;

  // The peer owes one answer (to a notification or a MSG_WAIT). It is read when it arrives, or
  // before the next message goes to a console, and the peer counts as gone after answer_deadline_ms.
  bool owes_answer;
  int64_t answer_deadline_ms;
  // The peer failed (silent, or a send did not go through); it is dropped at the next safe point.
  bool dead;
  // A packet request held back for a moment, in case its packet is about to arrive: answered with
  // the packet itself if it does, parked as usual when held_until_us passes.
  bool held;
  uint16_t held_source;
  int64_t held_until_us;
  // Loop turn in which a message was taken from the socket outside the select pass, so that the
  // pass does not wait for a message that was already read.
  uint64_t read_turn;
};

struct ProjEntry {
  uint8_t in_use;
  char name[21];
  uint16_t PROID;
  uint8_t units;
  PacketBuffer* buffer;
};

struct BarrierEntry {
  uint8_t in_use;
  uint16_t BID;
  uint16_t PROID;
  char name[12];
  uint16_t count;
  uint16_t UIDs[kBarrierMembers];
};

struct Server {
  int listen_fd = -1;

  ConnEntry ConnList[kMaxConnections];
  int conn_count = 0;
  ProjEntry ProjList[kMaxProjects];
  int proj_count = 0;
  PacketBuffer buff_list[kMaxBuffers];
  int buff_count = 0;
  BarrierEntry BarrierList[kMaxBarriers];
  int barrier_count = 0;

  int TIMER = 0;
  int bad_packets = 0;
  bool quit = false;
  int idle_sec = 1;
  int idle_ms = 0;
  uint64_t turn = 1;

  // Storage handed out by BufferAlloc and by the screen copies, made once at start-up.
  uint8_t stores[kMaxBuffers][kStoreSize];
  ScreenBuffer screens[kMaxConnections];
  bool screen_in_use[kMaxConnections];

  // The message taken from each readable connection in the current loop turn.
  Message inbox[kMaxConnections];
  RecvResult inbox_result[kMaxConnections];
  bool inbox_full[kMaxConnections];
  Message scratch;  // answers and follow-up messages read inside a handler
};

// Empties every table (start-up).
void ServerInit(Server& s);

}  // namespace ztrqs
