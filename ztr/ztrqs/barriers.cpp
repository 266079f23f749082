#include "ztr/ztrqs/barriers.h"

#include <cstring>

#include "common/fixed_text.h"
#include "ztr/ztrqs/conn_table.h"
#include "ztr/ztrqs/delivery.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/packets.h"

using namespace common;

namespace ztrqs {

namespace {

// A member ID names a unit of the barrier's own project; an ID above 255 would reach into the next
// project's addresses, so it names none.
ConnEntry* Member(Server& s, const BarrierEntry& b, uint16_t id) {
  if (id > 255) return nullptr;
  ConnEntry* e = FindUnit(s, static_cast<uint16_t>(b.PROID + id));
  return e != nullptr && e->PROID == b.PROID ? e : nullptr;
}

// A new barrier's list must name units the project has, and no more than a barrier holds: a
// member that can never arrive would keep the barrier, and its slot in the shared table, for ever.
bool ListNamesUnits(Server& s, uint16_t proid, const MemberList& list) {
  if (list.count > kBarrierMembers) return false;
  BarrierEntry probe{};
  probe.PROID = proid;
  for (int i = 0; i < list.count; ++i) {
    uint16_t id;
    std::memcpy(&id, list.ids + 2 * i, 2);
    if (id == 0 || Member(s, probe, id) == nullptr) return false;
  }
  return true;
}

}  // namespace

void HandleBarrier(Server& s, ConnEntry& unit, const Message& msg) {
  char name[12] = {};
  size_t n = strnlen(reinterpret_cast<const char*>(msg.payload), msg.header.len);
  std::memcpy(name, msg.payload, n < sizeof name - 1 ? n : sizeof name - 1);
  char shown[sizeof name + 1];
  Print(s, "Barrier %s", Shown(name, shown));
  Answer(s, unit, MSG_BARRIER);
  BeginStep(unit, Step::kBarrierList);
  CopyField(unit.exchange.name, name);
}

void ContinueBarrier(Server& s, ConnEntry& unit, const Message& reply) {
  char name[12], shown[sizeof name + 1];
  CopyField(name, unit.exchange.name);
  Shown(name, shown);
  // The exchange ends with this message; what was held for the unit goes after its answer.
  std::memset(&unit.exchange, 0, sizeof unit.exchange);
  MemberList list{reply.PayloadAs<uint16_t>(0), reply.payload + 2};
  const size_t read = list.count < kBarrierMembers ? list.count : kBarrierMembers;
  if (reply.header.len < 2 || reply.header.len < 2 + 2 * read) {
    // The exchange still ends with one of its two answers, so the unit stays in step.
    Print(s, "\n");
    LogLine(s, "%s barrier %s: member list of %d bytes is too short", kProblem, shown, reply.header.len);
    LogLine(s, "??? Don't know what to do with this one. ???");
    ++s.bad_packets;
    Answer(s, unit, MSG_BARRIER_REFUSED);
    EndExchange(s, unit);
    return;
  }
  Print(s, "%d units\n", list.count);
  BarrierEntry* barrier = Barier(s, unit, name, list);
  if (barrier == nullptr) {
    Print(s, " refused\n");
    Answer(s, unit, MSG_BARRIER_REFUSED);
  } else {
    unit.BID = barrier->BID;
    Answer(s, unit, MSG_ACK);
  }
  EndExchange(s, unit);
}

void HandleBarrierExit(Server& s, ConnEntry& unit, const Message&) {
  Answer(s, unit, MSG_ACK);
  BarierLeave(s, unit);
  unit.waiting_for = 0;
  unit.BID = 0;
  // The members still waiting may now wait for nobody, or for the one that left.
  WatchForDeadlock(s, unit.PROID);
}

BarrierEntry* Barier(Server& s, ConnEntry& unit, const char* name, const MemberList& list) {
  for (auto& b : s.BarrierList) {
    if (b.in_use && b.PROID == unit.PROID && std::strcmp(b.name, name) == 0) return &b;
  }
  if (s.barrier_count >= kMaxBarriers) return nullptr;
  if (!ListNamesUnits(s, unit.PROID, list)) {
    char shown[sizeof BarrierEntry::name + 1];
    LogLine(s, "%s barrier %s names a unit project %04X does not have", kProblem,
            Shown(name, sizeof BarrierEntry::name - 1, shown), unit.PROID);
    return nullptr;
  }
  BarrierEntry* barrier = nullptr;
  uint16_t highest = 0;
  for (auto& b : s.BarrierList) {
    if (b.in_use && b.BID > highest) highest = b.BID;
    if (!b.in_use && barrier == nullptr) barrier = &b;
  }
  if (barrier == nullptr) {
    LogLine(s, "%s Barier()", kProblem);
    return nullptr;
  }
  std::memset(barrier, 0, sizeof *barrier);
  barrier->BID = static_cast<uint16_t>(highest + 1);
  ++s.barrier_count;
  barrier->in_use = 1;
  CopyField(barrier->name, name);
  barrier->PROID = unit.PROID;
  if (list.count != 0) {
    barrier->count = list.count;
    for (int i = 0; i < list.count && i < kBarrierMembers; ++i)
      std::memcpy(&barrier->UIDs[i], list.ids + 2 * i, 2);
  } else {
    uint16_t appended = 0;
    for (const auto& e : s.ConnList) {
      if (e.in_use && e.PROID == barrier->PROID && e.CONID != e.PROID && appended < kBarrierMembers)
        barrier->UIDs[appended++] = UnitIdOf(e.CONID);
    }
    barrier->count = appended;
  }
  return barrier;
}

void CheckBarier(Server& s) {
  for (auto& b : s.BarrierList) {
    if (!b.in_use || b.BID == 0) continue;
    int missing = b.count;
    for (uint16_t id : b.UIDs) {
      if (id == 0) continue;
      ConnEntry* member = Member(s, b, id);
      if (member == nullptr) {
        // Only this barrier waits for it: the barriers of other projects are checked all the same.
        LogLine(s, "%s CheckBarier found barier but can not find Unit", kProblem);
        missing = -1;
        break;
      }
      if (member->BID == b.BID && member->unit.state == UNIT_BARRIER) --missing;
    }
    if (missing == 0) RelaseBarier(s, b);
  }
}

void RelaseBarier(Server& s, BarrierEntry& barrier) {
  for (uint16_t id : barrier.UIDs) {
    if (id == 0) continue;
    ConnEntry* member = Member(s, barrier, id);
    if (member != nullptr)
      QueueCommand(s, *member, MSG_RUN);
    else
      LogLine(s, "ERROR: RelaseBarier()");
  }
  BarrierFree(s, barrier);
}

void BarierLeave(Server& s, ConnEntry& unit) {
  for (auto& b : s.BarrierList) {
    if (!b.in_use || b.BID != unit.BID) continue;
    for (auto& id : b.UIDs) {
      if (id != unit.unit.unit_id) continue;
      id = 0;
      --b.count;
      unit.BID = 0;
      if (b.count == 0) BarrierFree(s, b);
      return;
    }
    return;
  }
}

void BarrierFree(Server& s, BarrierEntry& barrier) {
  // Its BID is given again to the next barrier, maybe another project's: a member leaving later
  // (as one usually does once its RUN has come) would otherwise leave that one.
  for (auto& e : s.ConnList) {
    if (e.in_use && e.PROID == barrier.PROID && e.BID == barrier.BID) e.BID = 0;
  }
  --s.barrier_count;
  std::memset(&barrier, 0, sizeof barrier);
}

void BarriersFreeProject(Server& s, uint16_t proid) {
  for (auto& b : s.BarrierList) {
    if (b.in_use && b.PROID == proid) BarrierFree(s, b);
  }
}

}  // namespace ztrqs
