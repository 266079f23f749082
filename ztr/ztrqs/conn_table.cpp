// ConnList, the table of everything the server talks to: entries made, found, dropped, and a unit
// program's connection lost (its entry stays).
#include "ztr/ztrqs/conn_table.h"

#include <cstring>

#include "platform/net.h"
#include "ztr/ztrqs/delivery.h"
#include "ztr/ztrqs/link.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/store.h"
#include "ztr/ztrqs/watch.h"

using namespace common;

namespace ztrqs {

namespace {

void ResetEntry(ConnEntry& e) {
  std::memset(&e, 0, sizeof e);
  e.socket = -1;
}

}  // namespace

ScreenBuffer* ScreenNew(Server& s) {
  for (int i = 0; i < kMaxConnections; ++i) {
    if (!s.screen_in_use[i]) {
      s.screen_in_use[i] = true;
      ScreenBufferClear(&s.screens[i]);
      return &s.screens[i];
    }
  }
  return nullptr;
}

void ScreenRelease(Server& s, ScreenBuffer* screen) {
  if (screen == nullptr) return;
  s.screen_in_use[screen - s.screens] = false;
}

ConnEntry* FindConn(Server& s, uint16_t conid) {
  for (auto& e : s.ConnList) {
    if (e.in_use && e.CONID == conid) return &e;
  }
  return nullptr;
}

ConnEntry* FindUnit(Server& s, uint16_t conid) {
  ConnEntry* e = FindConn(s, conid);
  return e != nullptr && IsUnitEntry(*e) ? e : nullptr;
}

ConnEntry* ConnListAdd(Server& s, int socket, uint16_t conid, uint16_t proid, const UnitDefinition* record) {
  if (s.conn_count >= kMaxConnections) return nullptr;
  for (auto& e : s.ConnList) {
    if (e.in_use) continue;
    ResetEntry(e);
    e.in_use = 1;
    e.socket = socket;
    e.CONID = conid;
    e.PROID = proid;
    if (record != nullptr) e.unit = *record;
    ++s.conn_count;
    return &e;
  }
  LogLine(s, "%s ConnListAdd()", kProblem);
  return nullptr;
}

int SlotsPromised(const Server& s) {
  int promised = 0;
  for (const auto& e : s.ConnList) {
    if (e.in_use && e.exchange.step == Step::kUnitDefinitions)
      promised += e.exchange.total - e.exchange.index;
  }
  return promised;
}

void CloseSocketOf(Server& s, ConnEntry& e) {
  if (e.socket < 0) return;
  // A last answer (a refusal, say) still goes out, as far as the socket takes it at once.
  if (!e.dead) LinkFlush(e);
  WatchRemove(s, e.socket);
  platform::CloseSocket(e.socket);
}

void ConnListDel(Server& s, ConnEntry& e) {
  const bool pinged = s.ping_active && SlotOf(s, e) == s.ping_slot;
  CloseSocketOf(s, e);
  if (e.buffer != nullptr) BufferFree(s, e.buffer);
  ScreenRelease(s, e.screen);
  --s.conn_count;
  if (e.start_deadline != 0) --s.TIMER;
  const uint16_t proid = e.PROID;
  UnitDefinition gone = e.unit;
  ResetEntry(e);
  if (gone.unit_id != 0) {
    gone.state = UNIT_NO_SERVER;
    WatchForDeadlock(s, proid);
    NotifyZNConsole(s, proid, QS_ADDRESS, MSG_UNIT_STATE, &gone, sizeof gone);
  }
  if (pinged) s.ping_resume = true;  // the loop pings the next one
}

void UnitDisconnect(Server& s, ConnEntry& e) {
  LogLine(s, "Disconnecting %04X", e.CONID);
  CloseSocketOf(s, e);
  e.dead = false;
  e.owes_answer = false;
  std::memset(&e.exchange, 0, sizeof e.exchange);
  e.link.in_used = e.link.out_used = e.link.held_used = 0;
  e.link.partial_since_ms = e.link.out_since_ms = 0;
  e.link.watch_out = e.link.paused = false;
  // A program that registers again has asked for nothing yet: a packet must not be pushed to it
  // unasked, nor consumed while no program is there to take it.
  e.waiting_for = 0;
  e.held = false;
  if (e.buffer != nullptr) BufferReset(e.buffer);
  if (e.screen != nullptr) ScreenBufferClear(e.screen);
  if (e.unit.unit_id != 0) {
    e.unit.state = UNIT_GHOST;
    NotifyState(s, e);
  }
}

void DropConnection(Server& s, ConnEntry& e) {
  if (e.CONID == e.PROID)
    ConnListDel(s, e);
  else
    UnitDisconnect(s, e);
}

void ReapDead(Server& s) {
  // Dropping a unit notifies consoles, which may fail in turn; repeat until nothing is left.
  for (bool again = true; again;) {
    again = false;
    for (auto& e : s.ConnList) {
      if (e.in_use && e.dead) {
        e.dead = false;
        DropConnection(s, e);
        again = true;
      }
    }
  }
}

}  // namespace ztrqs
