// The queue server's tables and program-wide state. Everything is fixed-size and lives in one
// Server object created at start-up; nothing is allocated while the loop runs.
#pragma once

#include <cstdint>

#include "common/framing.h"
#include "common/screen_buffer.h"
#include "common/unit_definition.h"
#include "platform/allow_list.h"
#include "platform/peer_owner.h"
#include "ztr/ztrqs/output.h"

namespace ztrqs {

struct SendPool;

inline constexpr int kMaxConnections = 40;
inline constexpr int kMaxProjects = 5;
inline constexpr int kMaxBarriers = 5;
// A store for every project and for every entry of the table: projects stay when their consoles
// have gone, so their stores and a full table of units may be wanted at once.
inline constexpr int kMaxBuffers = kMaxConnections + kMaxProjects;
inline constexpr int kStoreSize = 4096;
inline constexpr int kBarrierMembers = 40;
// Every slot of the table may be wanted at the same moment (all units of the projects it holds
// started at once), so the backlog takes a whole table.
inline constexpr int kListenBacklog = kMaxConnections;
// The most units a project may define: the console's own table holds no more.
inline constexpr int kMaxProjectUnits = 30;
// Room beyond every store's capacity that only commands may take, so a store full of packets still
// takes the console's RUN, PAUSE and STOP and a barrier's release (22 bytes each).
inline constexpr int kCommandRoom = 16 * 22;
inline constexpr const char* kAllowVariable = "ZENTHRA_QS_ALLOW";
// Users whose peers on this host are served besides the server's own user and root.
inline constexpr const char* kAllowUsersVariable = "ZENTHRA_QS_ALLOW_USERS";
inline constexpr uint16_t kDefaultPort = 2001;
inline constexpr uint16_t kHighestProid = 0xFF00;
// How long a packet request that finds nothing waits for its packet before the unit is parked.
inline constexpr int kRequestHoldUs = 200;
// A pending start deadline makes the idle dot stand for 500 us of waiting, as the operator has
// always seen it; the loop prints them in batches, one wake-up every kDotBatchUs.
inline constexpr int kDotUs = 500;
inline constexpr int kDotBatchUs = 10000;
// Per connection: what one receive may take in, what leaves with one send, and what waits until
// the peer may take it (a console's notifications while it owes an answer or is in an exchange).
inline constexpr int kInSize = 8192;
inline constexpr int kOutSize = 8192;
inline constexpr int kHeldSize = 16384;
// A connection that has registered neither a project nor a unit by this long after it was accepted
// is dropped, however much it talks, so that the table's slots go to consoles and units.
inline constexpr int kRegisterWithinMs = 10000;
// A project whose units can none of them go on is reported only after this long without a message
// from any of them, so that a packet on its way is never taken for a deadlock.
inline constexpr int kDeadlockQuietMs = 200;
// Connections from one address that have registered nothing: the further ones are refused at accept.
inline constexpr int kMaxUnregisteredPerAddress = 8;
// A console whose request crossed a notification sends the request again as soon as it has read the
// notification; what it is notified meanwhile waits this long at most for that request.
inline constexpr int kCrossedResendMs = 1000;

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

// The step of a multi-message exchange a connection is in: what its next message must be.
enum class Step : uint8_t {
  kNone,
  kUnitDefinitions,  // a console registering its project sends definition `index` of `total`
  kRefreshCount,     // a console refreshing acknowledges the unit count
  kRefreshRecord,    // ... a unit's record (the unit in slot `cursor`)
  kRefreshScreen,    // ... that unit's screen copy
  kUnitName,         // a unit program registering sends its name
  kBarrierList,      // a unit announcing barrier `name` sends the member list
};

struct Exchange {
  Step step;
  int64_t deadline_ms;  // the peer counts as gone when its next message has not come by then
  int32_t index;
  int32_t total;
  int32_t cursor;
  uint16_t proid;
  char name[21];
};

// What the answer a peer owes is for.
enum class Owed : uint8_t { kDiscard, kPing };

// The bytes of one connection. Held messages are stored as one kind byte (Owed + 1, or 0 for a
// message that needs no answer) followed by the message.
struct Link {
  uint8_t in[kInSize];
  int in_used;
  int64_t partial_since_ms;  // the input holds part of a message since then (0: none)
  uint8_t out[kOutSize];
  int out_used;
  int64_t out_since_ms;  // the socket took less than all of out since then (0: all sent)
  bool watch_out;        // writability is watched
  bool paused;           // readability is not watched (a unit whose console is behind)
  uint8_t held[kHeldSize];
  int held_used;
};

struct ConnEntry {
  uint8_t in_use;
  int socket;  // -1: none (a unit whose program is not connected)
  uint16_t CONID;
  uint16_t PROID;
  uint16_t BID;
  common::UnitDefinition unit;
  int32_t start_deadline;  // whole seconds since 1970; 0 = none
  PacketBuffer* buffer;
  uint16_t waiting_for;
  common::ScreenBuffer* screen;

  // The peer owes one answer (to a notification, a ping or a MSG_WAIT): its next message is that
  // answer. A console is sent no further notification until it has answered, and counts as gone
  // after answer_deadline_ms.
  bool owes_answer;
  Owed owed;
  int64_t answer_deadline_ms;
  // A console's request came where its answer was owed: as the console expects, it was taken as the
  // answer, and the console sends it again. Nothing else goes to the console before that request has
  // been served, or it would cross again (0: no such request awaited).
  int64_t crossed_until_ms;
  // The message being served is a key sent again after a crossing: its echo, the console's sign that
  // the key was read, goes ahead of what waits for the console.
  bool echo_first;
  // The peer failed (silent, or a send did not go through); it is dropped at the next safe point.
  bool dead;
  // A packet request held back for a moment, in case its packet is about to arrive: answered with
  // the packet itself if it does, parked as usual when held_until_us passes.
  bool held;
  uint16_t held_source;
  int64_t held_until_us;
  Exchange exchange;
  // A connection that has sent nothing since it was accepted at this time holds its slot only
  // for the peer bound (0: it has spoken, or is no new connection).
  int64_t silent_since_ms;
  // An unregistered connection is dropped at this time (0: no bound).
  int64_t register_by_ms;
  uint32_t peer_address;  // IPv4, network order, as accepted
  // Something came from the peer since the deadlock watch last looked (set on every receive).
  bool spoke;
  // A unit program has registered into this entry: a unit without one may still be started.
  bool ran;
  Link link;
};

struct ProjEntry {
  uint8_t in_use;
  char name[21];
  uint16_t PROID;
  uint8_t units;
  PacketBuffer* buffer;
  // The deadlock watch: a unit's state changed since the last look; when a deadlock seen is
  // confirmed, unless a unit speaks first (0: none pending); whether this one has been reported.
  bool deadlock_look;
  int64_t deadlock_confirm_ms;
  bool deadlock_reported;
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
  int epoll_fd = -1;

  ConnEntry ConnList[kMaxConnections];  // every connection: consoles, unit programs, not yet registered
  int conn_count = 0;
  ProjEntry ProjList[kMaxProjects];  // the registered projects
  int proj_count = 0;
  PacketBuffer buff_list[kMaxBuffers];  // the packet store: packets held for their receivers
  int buff_count = 0;
  BarrierEntry BarrierList[kMaxBarriers];  // the barriers being gathered
  int barrier_count = 0;

  int TIMER = 0;  // the count of pending start deadlines: while above 0 the loop waits short
  int bad_packets = 0;
  bool quit = false;
  int idle_sec = 1;
  int idle_ms = 0;
  // After a turn that served a peer, how long the wait first looks for the next message without
  // sleeping, in microseconds (0: never).
  int spin_us = 0;
  int register_within_ms = kRegisterWithinMs;
  // Some project's deadlock watch has something to do (a look, or a confirmation due).
  bool deadlock_watch = false;
  int deadlock_quiet_ms = kDeadlockQuietMs;  // 0: no watch
  // The operator's ping goes to one connection at a time: the one whose answer is awaited, and
  // the slot to ping next.
  bool ping_active = false;
  int ping_slot = -1;
  int ping_cursor = 0;
  // The connection pinged has answered or gone: the next is pinged when the loop next runs its checks.
  bool ping_resume = false;

  // Storage handed out by BufferAlloc and by the screen copies, made once at start-up.
  uint8_t stores[kMaxBuffers][kStoreSize + kCommandRoom];
  common::ScreenBuffer screens[kMaxConnections];
  bool screen_in_use[kMaxConnections];

  // Connections given output in this turn, in the order they got it: the first to be given a
  // message is the first to be sent it (a parked receiver's packet leaves before the sender's ACK).
  // Whether a slot is listed is kept here, beside the list, not in the entry: an entry is zeroed and
  // its slot taken again within a turn (a unit's connection moving to its record, say), and a flag
  // lost with it would list the slot twice.
  int dirty[kMaxConnections];
  bool listed[kMaxConnections];
  int dirty_count = 0;
  // By slot: this turn's output leaves only after that of every connection listed before it (the ACK
  // of a packet handed to a parked receiver), and whether its send failed.
  bool ordered[kMaxConnections];
  bool send_failed[kMaxConnections];
  int flush_slots[kMaxConnections];  // the listed slots that have a socket, in order
  // The senders beside the loop's thread (null: the loop sends alone), and how many were asked for.
  SendPool* senders = nullptr;
  int senders_wanted = 1;

  // The peers served; anyone else is closed before a byte of theirs is read.
  platform::AllowList allow;
  // A peer on this host is served only when its socket belongs to one of these users: any local user
  // could otherwise act as a project's console or unit through loopback.
  platform::LocalUserList local_users;

  common::Message current;  // the message being served
  common::Message answer;   // an owed answer read while the server has to wait for it
  Output output;
};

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

// Empties every table (start-up).
void ServerInit(Server& s);

// A unit of the project changed its state (parked, reached a barrier, ended, left, was started or
// commanded): the deadlock watch looks at the project when the loop next runs its checks.
void WatchForDeadlock(Server& s, uint16_t proid);

}  // namespace ztrqs
