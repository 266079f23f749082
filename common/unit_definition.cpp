#include "common/unit_definition.h"

#include <cstring>

#include "common/fixed_text.h"

namespace common {

UnitDefinition UnitDefaults() {
  UnitDefinition u;
  std::memset(&u, 0, sizeof u);
  CopyField(u.name, "UNKNOWN");
  u.pos_x = 100;
  u.pos_y = 100;
  CopyField(u.host, "localhost");
  u.port = 1999;
  u.state = UNIT_NO_SERVER;
  CopyField(u.user, "guest");
  u.start_timeout = 5;
  return u;
}

bool DecodeUnitDefinition(const void* payload, size_t len, UnitDefinition& out) {
  if (len < sizeof(UnitDefinition)) return false;
  std::memcpy(&out, payload, sizeof(UnitDefinition));
  return true;
}

// Entry 0 is the answer for every value without an entry of its own; the last three are empty.
const StateNameEntry StateNames[kStateNameCount] = {
    {0, "UNKNOWN      "},
    {UNIT_NO_SERVER, "NO ZUZI      "},
    {UNIT_GHOST, "GHOST        "},
    {UNIT_REXEC_FAILED, "REXEC FAILED "},
    {UNIT_START_PENDING, "START PENDING"},
    {UNIT_STARTED, "STARTED      "},
    {UNIT_START_TIMEOUT, "START TIMEOUT"},
    {UNIT_COMPLETED, "COMPLETED    "},
    {UNIT_BARRIER, "BARRIER      "},
    {UNIT_RUNNING, "RUNNING      "},
    {UNIT_RECV_BLOCK, "RECV BLOCK   "},
    {UNIT_PAUSE_PENDING, "PAUSE PENDING"},
    {UNIT_PAUSED, "PAUSED       "},
    {UNIT_STOPPED, "STOPPED      "},
    {UNIT_STOP_PENDING, "STOP PENDING "},
    {UNIT_RUN_PENDING, "RUN PENDING  "},
    {UNIT_SCANF, "SCANF        "},
    {0, nullptr},
    {0, nullptr},
    {0, nullptr},
};

const char* StateName(int state) {
  for (const auto& entry : StateNames) {
    if (entry.text != nullptr && entry.state == state) return entry.text;
  }
  return StateNames[0].text;
}

bool ProgramNotConnected(int state) {
  switch (state) {
    case UNIT_NO_SERVER:
    case UNIT_GHOST:
    case UNIT_REXEC_FAILED:
    case UNIT_START_PENDING:
    case UNIT_START_TIMEOUT:
      return true;
    default:
      return false;
  }
}

}  // namespace common
