#include "ztr/ztrqs/deadlock.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ztr/ztrqs/clock.h"
#include "ztr/ztrqs/delivery.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/store.h"

using namespace common;

namespace ztrqs {

namespace {

// What a unit's state says of its going on.
enum class Hold : uint8_t {
  kFree,     // it may go on, or the user may still act on it: no deadlock
  kPacket,   // parked for a packet that no store holds
  kBarrier,  // at a barrier
  kEnded,    // completed
  kLost,     // its program's connection has gone
  kNoStart,  // its start failed or did not register in time
};

// The report under construction; what does not fit is cut and marked.
struct Report {
  char* out;
  size_t size;
  size_t used = 0;
  bool cut = false;

  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (out == nullptr || cut) return;
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(out + used, size - used, format, args);
    va_end(args);
    if (n >= 0 && used + static_cast<size_t>(n) < size) {
      used += static_cast<size_t>(n);
      return;
    }
    cut = true;
    used = size - 1;
    if (size > 4) std::memcpy(out + size - 4, "...", 4);
  }
};

const BarrierEntry* BarrierOf(const Server& s, const ConnEntry& unit) {
  if (unit.BID == 0) return nullptr;
  for (const auto& b : s.BarrierList) {
    if (b.in_use && b.BID == unit.BID && b.PROID == unit.PROID) return &b;
  }
  return nullptr;
}

Hold HoldOf(const ConnEntry& u) {
  // A start under way may still bring the unit in.
  if (u.start_deadline != 0) return Hold::kFree;
  if (!HasSocket(u)) {
    if (u.unit.state == UNIT_COMPLETED) return Hold::kEnded;
    if (u.ran) return Hold::kLost;
    // Not started yet: whoever runs the project may still start it (a runner starts one unit after
    // the other, and the first may be waiting for the last already).
    return u.unit.state == UNIT_REXEC_FAILED || u.unit.state == UNIT_START_TIMEOUT ? Hold::kNoStart
                                                                                   : Hold::kFree;
  }
  // A request held back for a moment or an exchange under way is a unit still talking.
  if (u.held || u.exchange.step != Step::kNone) return Hold::kFree;
  switch (u.unit.state) {
    case UNIT_COMPLETED:
      return Hold::kEnded;
    case UNIT_BARRIER:
      return Hold::kBarrier;
    case UNIT_RECV_BLOCK: {
      // Parked for a console command, or already sent its packet (the state stays until it next
      // reports), or its packet or a command is stored and on its way.
      if (u.waiting_for == 0 || u.waiting_for == u.PROID) return Hold::kFree;
      PacketBuffer* store = u.buffer;
      if (store == nullptr) return Hold::kPacket;
      if (BufferPktFind(store, u.waiting_for, 0) != nullptr || BufferPktFind(store, u.PROID, 0) != nullptr)
        return Hold::kFree;
      return Hold::kPacket;
    }
    default:  // running, starting, waiting for input, paused, stopped or commanded
      return Hold::kFree;
  }
}

}  // namespace

bool ProjectDeadlocked(Server& s, const ProjEntry& project, char* report, size_t size) {
  // The project's units by unit ID, with what holds each.
  const ConnEntry* by_id[256] = {};
  Hold hold[256];
  bool named[256] = {};
  uint8_t order[kMaxConnections];
  int count = 0;
  int stuck = 0;
  for (const auto& e : s.ConnList) {
    if (!e.in_use || e.PROID != project.PROID || !IsUnitEntry(e)) continue;
    const uint8_t id = static_cast<uint8_t>(e.CONID - e.PROID);
    const Hold h = HoldOf(e);
    if (h == Hold::kFree) return false;
    if (h == Hold::kPacket || h == Hold::kBarrier) ++stuck;
    by_id[id] = &e;
    hold[id] = h;
    order[count++] = id;
  }
  if (stuck == 0) return false;
  if (report == nullptr || size == 0) return true;

  Report r{report, size};
  char pname[sizeof project.name + 1], name[21], other[21];
  r.Add("deadlock in project %s: ", Shown(project.name, pname));
  bool first = true;
  auto clause = [&]() {
    if (!first) r.Add("; ");
    first = false;
  };
  auto add_unit = [&](uint16_t address) {
    const uint16_t id = static_cast<uint16_t>(address - project.PROID);
    if ((address & 0xFF00) == project.PROID && by_id[id] != nullptr) {
      r.Add("%s", Shown(by_id[id]->unit.name, other));
      named[id] = true;
    } else {
      r.Add("%04X, which is no unit of the project", address);
    }
  };
  for (int k = 0; k < count; ++k) {
    const uint8_t id = order[k];
    const ConnEntry& u = *by_id[id];
    Shown(u.unit.name, name);
    if (hold[id] == Hold::kPacket) {
      clause();
      if (IsAnySource(u.waiting_for)) {
        r.Add("%s waits for a packet from any unit", name);
        for (int j = 0; j < count; ++j) named[order[j]] = named[order[j]] || order[j] != id;
      } else {
        r.Add("%s waits for a packet from ", name);
        add_unit(u.waiting_for);
      }
    } else if (hold[id] == Hold::kBarrier) {
      clause();
      const BarrierEntry* b = BarrierOf(s, u);
      if (b == nullptr) {
        r.Add("%s waits at a barrier it has not announced", name);
        continue;
      }
      char bname[sizeof b->name + 1];
      r.Add("%s waits at barrier '%s' for ", name, Shown(b->name, bname));
      bool any = false;
      for (uint16_t member : b->UIDs) {
        if (member == 0 || member > 255) continue;
        const ConnEntry* m = by_id[member];
        if (m != nullptr && m->BID == b->BID && m->unit.state == UNIT_BARRIER) continue;
        if (any) r.Add(", ");
        any = true;
        if (m != nullptr) {
          r.Add("%s", Shown(m->unit.name, other));
          named[member] = true;
        } else {
          r.Add("unit %u, which has left", member);
        }
      }
    }
  }
  // Then the units waited for that can never send: how each has gone.
  for (int k = 0; k < count; ++k) {
    const uint8_t id = order[k];
    if (!named[id] || hold[id] == Hold::kPacket || hold[id] == Hold::kBarrier) continue;
    clause();
    Shown(by_id[id]->unit.name, name);
    r.Add(hold[id] == Hold::kEnded  ? "%s has ended"
          : hold[id] == Hold::kLost ? "%s has lost its connection"
                                    : "%s did not start",
          name);
  }
  return true;
}

namespace {

// Clears what the project's units have said, or tells whether any has spoken since it was cleared.
bool UnitsSpoke(Server& s, uint16_t proid, bool clear) {
  bool spoke = false;
  for (auto& e : s.ConnList) {
    if (!e.in_use || e.PROID != proid || !IsUnitEntry(e)) continue;
    spoke = spoke || e.spoke;
    if (clear) e.spoke = false;
  }
  return spoke;
}

void Announce(Server& s, const ProjEntry& p) {
  char report[1024];
  if (!ProjectDeadlocked(s, p, report, sizeof report)) return;
  Print(s, "\n%s\n", report);
  // As screen text from the project's own address, which no unit has: a console that knows nothing of
  // reports answers and drops it like any text for a unit it does not have, also when it crosses one of
  // its requests.
  NotifyZNConsole(s, p.PROID, p.PROID, MSG_SCREEN_TEXT, report,
                  static_cast<uint16_t>(std::strlen(report) + 1));
}

}  // namespace

int64_t CheckDeadlocks(Server& s) {
  s.deadlock_watch = false;
  int64_t earliest = 0;
  int64_t now = 0;
  for (auto& p : s.ProjList) {
    if (!p.in_use || (!p.deadlock_look && p.deadlock_confirm_ms == 0)) continue;
    if (now == 0) now = NowMs();
    const bool looked = p.deadlock_look;
    p.deadlock_look = false;
    if (!ProjectDeadlocked(s, p, nullptr, 0)) {
      // Ended, or never was: a later deadlock is a new one.
      p.deadlock_reported = false;
      p.deadlock_confirm_ms = 0;
      continue;
    }
    if (p.deadlock_reported) continue;
    // A change, or a unit that spoke while the watch waited, starts the quiet time afresh.
    if (looked || p.deadlock_confirm_ms == 0 || UnitsSpoke(s, p.PROID, false)) {
      UnitsSpoke(s, p.PROID, true);
      p.deadlock_confirm_ms = now + s.deadlock_quiet_ms;
    } else if (now >= p.deadlock_confirm_ms) {
      p.deadlock_confirm_ms = 0;
      p.deadlock_reported = true;
      Announce(s, p);
      continue;
    }
    if (earliest == 0 || p.deadlock_confirm_ms < earliest) earliest = p.deadlock_confirm_ms;
  }
  s.deadlock_watch = earliest != 0;
  return earliest;
}

}  // namespace ztrqs
