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

// A unit's MSG_BARRIER: the name, echoed; its member list follows (ContinueBarrier), which joins or
// creates the barrier.
void HandleBarrier(Server& s, ConnEntry& unit, const common::Message& msg);
void ContinueBarrier(Server& s, ConnEntry& unit, const common::Message& reply);
// MSG_BARRIER_EXIT: the unit leaves its barrier.
void HandleBarrierExit(Server& s, ConnEntry& unit, const common::Message& msg);

// Barier: the barrier of this name in the unit's project, or a new one with the list's members;
// null when the table is full.
BarrierEntry* Barier(Server& s, ConnEntry& unit, const char* name, const MemberList& list);
// CheckBarier: releases every barrier whose members have all arrived.
void CheckBarier(Server& s);
// RelaseBarier: queues MSG_RUN for every member and frees the barrier.
void RelaseBarier(Server& s, BarrierEntry& barrier);
// BarierLeave: takes the unit out of its barrier's members; the last one out frees it.
void BarierLeave(Server& s, ConnEntry& unit);
void BarrierFree(Server& s, BarrierEntry& barrier);
void BarriersFreeProject(Server& s, uint16_t proid);

}  // namespace ztrqs
