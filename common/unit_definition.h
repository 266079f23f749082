// The unit record shared by the console, the queue server and the wire, and the unit states.
#pragma once

#include <cstddef>
#include <cstdint>

#include "common/protocol.h"

namespace common {

enum UnitState : uint8_t {
  UNIT_NO_SERVER = 100,
  UNIT_GHOST = 101,
  UNIT_REXEC_FAILED = 102,
  UNIT_START_PENDING = 103,
  UNIT_STARTED = 104,
  UNIT_START_TIMEOUT = 105,
  // 106 has no name and nothing stores it.
  UNIT_COMPLETED = 107,
  UNIT_BARRIER = 108,
  UNIT_RUNNING = 109,
  UNIT_RECV_BLOCK = 110,
  UNIT_PAUSE_PENDING = 111,
  UNIT_PAUSED = 112,
  UNIT_STOPPED = 113,
  UNIT_STOP_PENDING = 114,
  UNIT_RUN_PENDING = 115,
  UNIT_SCANF = 116,
};

// 368 bytes, the same in memory and on the wire. Every field sits at its natural alignment, so the
// compiler adds no padding; the offsets below are binding.
struct UnitDefinition {
  char name[20];
  uint16_t unit_id;
  uint8_t unused_22[2];
  int32_t pos_x;
  int32_t pos_y;
  char host[20];
  uint16_t port;
  uint8_t unused_54[6];
  int32_t highlighted;
  uint8_t state;
  char user[20];
  char password[15];
  char command_line[256];
  uint32_t process_handle;
  uint8_t unused_360[4];
  uint16_t start_timeout;
  uint8_t unused_366[2];
};
static_assert(sizeof(UnitDefinition) == 368);
static_assert(offsetof(UnitDefinition, name) == 0);
static_assert(offsetof(UnitDefinition, unit_id) == 20);
static_assert(offsetof(UnitDefinition, pos_x) == 24);
static_assert(offsetof(UnitDefinition, pos_y) == 28);
static_assert(offsetof(UnitDefinition, host) == 32);
static_assert(offsetof(UnitDefinition, port) == 52);
static_assert(offsetof(UnitDefinition, highlighted) == 60);
static_assert(offsetof(UnitDefinition, state) == 64);
static_assert(offsetof(UnitDefinition, user) == 65);
static_assert(offsetof(UnitDefinition, password) == 85);
static_assert(offsetof(UnitDefinition, command_line) == 100);
static_assert(offsetof(UnitDefinition, process_handle) == 356);
static_assert(offsetof(UnitDefinition, start_timeout) == 364);

inline constexpr size_t kUnitDefinitionSize = sizeof(UnitDefinition);

// All bytes zero, then name "UNKNOWN", position 100,100, host "localhost", port 1999,
// state NO ZUZI, user "guest", start_timeout 5.
UnitDefinition UnitDefaults();

// The record from a payload; false (and out untouched) when the payload is shorter than a record.
bool DecodeUnitDefinition(const void* payload, size_t len, UnitDefinition& out);

// The name of each state, padded to kStateNameWidth, as the logs and listings write it (StateName).
struct StateNameEntry {
  uint8_t state;
  const char* text;
};
inline constexpr size_t kStateNameCount = 20;
inline constexpr size_t kStateNameWidth = 13;
extern const StateNameEntry StateNames[kStateNameCount];

// Text of the first StateNames entry with this value, else that of entry 0 ("UNKNOWN      ").
const char* StateName(int state);

// The states in which the unit's program is not connected to the queue server: not started yet, its
// start failed or timed out, or it is still on its way.
bool ProgramNotConnected(int state);

}  // namespace common
