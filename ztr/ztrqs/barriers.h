// BarrierList: named meeting points of the units of one project, released when every member has
// arrived.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

// The member list of a barrier announcement: count 0 means every unit of the project.
struct MemberList {
  uint16_t count;
  const uint8_t* ids;  // count little-endian uint16 (at most kBarrierMembers are read)
};

void HandleBarrier(Server& s, ConnEntry& unit, const Message& msg);
void HandleBarrierExit(Server& s, ConnEntry& unit);

BarrierEntry* Barier(Server& s, ConnEntry& unit, const char* name, const MemberList& list);
void CheckBarier(Server& s);
void RelaseBarier(Server& s, BarrierEntry& barrier);
void BarierLeave(Server& s, ConnEntry& unit);
void BarrierFree(Server& s, BarrierEntry& barrier);
void BarriersFreeProject(Server& s, uint16_t proid);

}  // namespace ztrqs
