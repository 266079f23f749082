#include "ztr/ztrqs/conn_list.h"

#include <sys/epoll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/net.h"
#include "ztr/ztrqs/link.h"
#include "ztr/ztrqs/operator.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/packets.h"

namespace ztrqs {

int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

namespace {

void ResetEntry(ConnEntry& e) {
  std::memset(&e, 0, sizeof e);
  e.socket = -1;
}

// A console takes no server message while it owes an answer or is about to send a crossed request
// again; nobody takes one inside an exchange.
bool GateOpen(const ConnEntry& e) {
  return e.exchange.step == Step::kNone && !((e.owes_answer || e.crossed_until_ms != 0) && !IsUnitEntry(e));
}

// What a console answers a notification with: MSG_ACK, or MSG_PING to a ping. Anything else is a
// request of its own that crossed the notification. Whatever a unit sends answers its MSG_WAIT.
bool IsAnswer(const ConnEntry& e, const Message& msg) {
  return IsUnitEntry(e) || msg.header.code == MSG_ACK || msg.header.code == MSG_PING;
}

void Owe(ConnEntry& e, Owed owed) {
  e.owes_answer = true;
  e.owed = owed;
  e.answer_deadline_ms = NowMs() + kPeerTimeoutMs;
}

// Sends held messages while the entry may take them, up to the first that needs an answer.
void SendHeld(Server& s, ConnEntry& e) {
  while (HasSocket(e) && GateOpen(e) && e.link.held_used > 0) {
    const int kind = LinkReleaseOne(e);
    if (kind < 0) {
      MarkDead(s, e, kind == -2 ? kOutputFull : "send failed");
      return;
    }
    MarkDirty(s, e);
    if (kind > 0) Owe(e, static_cast<Owed>(kind - 1));
  }
}

}  // namespace

void MarkDirty(Server& s, ConnEntry& e) {
  const int slot = SlotOf(s, e);
  if (s.listed[slot]) return;
  s.listed[slot] = true;
  s.dirty[s.dirty_count++] = slot;
}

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

void CloseSocketOf(Server& s, ConnEntry& e) {
  if (e.socket < 0) return;
  // A last answer (a refusal, say) still goes out, as far as the socket takes it at once.
  if (!e.dead) LinkFlush(e);
  if (s.epoll_fd >= 0) epoll_ctl(s.epoll_fd, EPOLL_CTL_DEL, e.socket, nullptr);
  net::CloseSocket(e.socket);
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
  if (pinged) PingNext(s);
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

void MarkDead(Server& s, ConnEntry& e, const char* why) {
  if (e.dead || e.socket < 0) return;
  LogLine(s, "%s connection %02d (CONID %04X) dropped: %s", kProblem, SlotOf(s, e), e.CONID, why);
  e.dead = true;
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

void SendTo(Server& s, ConnEntry& e, uint16_t code, uint16_t flags, uint16_t src, uint16_t dst,
            const void* payload, uint16_t len) {
  if (payload == nullptr) len = 0;
  TracePrint(s, "send() %04d bytes OK.\n", static_cast<int>(WireSize(len)));
  if (!HasSocket(e)) return;
  switch (LinkQueue(e, code, flags, src, dst, payload, len)) {
    case LinkSend::kQueued:
      MarkDirty(s, e);
      return;
    case LinkSend::kFull:
      MarkDead(s, e, kOutputFull);
      return;
    case LinkSend::kFailed:
      MarkDead(s, e, "send failed");
      return;
  }
}

void SendEvent(Server& s, ConnEntry& e, uint16_t code, uint16_t src, uint16_t dst, const void* payload,
               uint16_t len, const Owed* owed) {
  if (payload == nullptr) len = 0;
  if (!HasSocket(e) || !GateOpen(e) || e.link.held_used > 0) {
    const uint8_t kind = owed == nullptr ? 0 : static_cast<uint8_t>(static_cast<int>(*owed) + 1);
    TracePrint(s, "send() %04d bytes OK.\n", static_cast<int>(WireSize(len)));
    if (!HasSocket(e)) return;
    // The loop never waits for one peer. A console that falls this far behind has the older report
    // of the same unit's state replaced by the newer one; what still does not fit drops it.
    const bool front = e.echo_first && code == MSG_SCREEN_TEXT;
    if (front) e.echo_first = false;
    while (!LinkHold(e, kind, code, 0, src, dst, payload, len, front)) {
      if (code != MSG_UNIT_STATE || !LinkDropHeldState(e, code, src, payload, len)) {
        MarkDead(s, e, "too far behind");
        return;
      }
    }
    SendHeld(s, e);
    return;
  }
  SendTo(s, e, code, 0, src, dst, payload, len);
  if (owed != nullptr && HasSocket(e)) Owe(e, *owed);
}

void Answer(Server& s, ConnEntry& e, uint16_t code, const void* payload, uint16_t len) {
  SendTo(s, e, code, 0, QS_ADDRESS, e.CONID, payload, len);
}

void AnswerAckValue(Server& s, ConnEntry& e, int32_t value) {
  Answer(s, e, MSG_ACK, &value, sizeof value);
}

void ExpectAnswer(ConnEntry& e) {
  if (HasSocket(e)) Owe(e, Owed::kDiscard);
}

void TakeOwedAnswer(Server& s, ConnEntry& e, const Message& msg) {
  e.owes_answer = false;
  // The console took the notification for its reply and will send the request again; nothing may
  // go to it before that, or the request would cross again for as long as notifications keep coming.
  if (!IsAnswer(e, msg)) e.crossed_until_ms = NowMs() + kCrossedResendMs;
  TracePrint(s, "recv() %04d bytes OK.\n", static_cast<int>(msg.wire_size()));
  if (e.owed == Owed::kPing) {
    LogLine(s, "received %d msg:%s", static_cast<int>(msg.wire_size()), MessageName(msg.header.code));
    PingNext(s);
  }
  SendHeld(s, e);
}

void BeginResent(ConnEntry& e, const Message& msg) {
  if (e.crossed_until_ms != 0) e.echo_first = msg.header.code == MSG_KEY;
}

void EndResent(Server& s, ConnEntry& e) {
  e.echo_first = false;
  if (e.crossed_until_ms == 0) return;
  e.crossed_until_ms = 0;
  SendHeld(s, e);
}

void BeginStep(ConnEntry& e, Step step) {
  e.exchange.step = step;
  e.exchange.deadline_ms = NowMs() + kPeerTimeoutMs;
}

void EndExchange(Server& s, ConnEntry& e) {
  std::memset(&e.exchange, 0, sizeof e.exchange);
  SendHeld(s, e);
}

int64_t CheckDeadlines(Server& s) {
  const int64_t now = NowMs();
  int64_t earliest = 0;
  auto due = [&](int64_t at) {
    if (at > now) {
      if (earliest == 0 || at < earliest) earliest = at;
      return false;
    }
    return true;
  };
  for (auto& e : s.ConnList) {
    if (!e.in_use || !HasSocket(e)) continue;
    if (e.link.out_since_ms != 0 && due(e.link.out_since_ms + kPeerTimeoutMs)) MarkDead(s, e, "send failed");
    // Talking is no registering: the bound holds whatever the connection sends.
    if (e.register_by_ms != 0 && IsUnregistered(e) && due(e.register_by_ms))
      MarkDead(s, e, "not registered in time");
    if (e.dead) continue;
    // What the peer sent in time is no lateness, however long the loop took to come to it; the
    // socket is looked at only when something has fallen due.
    bool unread = e.link.paused;
    bool checked = unread;
    auto late = [&](int64_t at) {
      if (!due(at)) return false;
      if (!checked) unread = LinkHasUnread(e);
      checked = true;
      return !unread;
    };
    if (e.owes_answer && late(e.answer_deadline_ms)) {
      e.owes_answer = false;
      MarkDead(s, e, "no answer in time");
    }
    if (e.exchange.step != Step::kNone && late(e.exchange.deadline_ms)) MarkDead(s, e, "peer silent");
    // A console that does not send its crossed request again is notified as before.
    if (e.crossed_until_ms != 0 && late(e.crossed_until_ms)) EndResent(s, e);
    // A connection that never speaks would hold its slot for ever.
    if (e.silent_since_ms != 0 && IsUnregistered(e) && late(e.silent_since_ms + kPeerTimeoutMs))
      MarkDead(s, e, "peer silent");
    if (e.link.partial_since_ms != 0 && late(e.link.partial_since_ms + kPeerTimeoutMs))
      MarkDead(s, e, "peer silent");
  }
  return earliest;
}

void FlushLinks(Server& s) {
  for (int i = 0; i < s.dirty_count; ++i) {
    ConnEntry& e = s.ConnList[s.dirty[i]];
    s.listed[s.dirty[i]] = false;
    if (!e.in_use || !HasSocket(e)) continue;
    if (!LinkFlush(e)) {
      MarkDead(s, e, "send failed");
      continue;
    }
    UpdateWatch(s, e);
  }
  s.dirty_count = 0;
}

bool ProjectBehind(const Server& s, uint16_t proid) {
  for (const auto& c : s.ConnList) {
    if (c.in_use && c.PROID == proid && IsConsole(c) && HasSocket(c) && c.link.held_used > kBehindHeld)
      return true;
  }
  return false;
}

void UpdateWatch(Server& s, ConnEntry& e) {
  if (!HasSocket(e)) return;
  // What the socket did not take goes when it is writable again; a unit whose console is behind is
  // read no further until the console has caught up.
  const bool want_out = e.link.out_used > 0;
  const bool pause = IsUnitEntry(e) && ProjectBehind(s, e.PROID);
  if (want_out == e.link.watch_out && pause == e.link.paused) return;
  epoll_event ev{};
  ev.events = (pause ? 0u : static_cast<uint32_t>(EPOLLIN | EPOLLPRI)) |
              (want_out ? static_cast<uint32_t>(EPOLLOUT) : 0u);
  ev.data.fd = e.socket;
  if (s.epoll_fd >= 0) epoll_ctl(s.epoll_fd, EPOLL_CTL_MOD, e.socket, &ev);
  e.link.watch_out = want_out;
  e.link.paused = pause;
}

void UpdatePauses(Server& s) {
  for (auto& e : s.ConnList) {
    if (e.in_use && IsUnitEntry(e)) UpdateWatch(s, e);
  }
}

void NotifyZNConsole(Server& s, uint16_t proid, uint16_t source, uint16_t code, const void* payload,
                     uint16_t len) {
  TraceLine(s, "NotifyZNConsole(%04X,%s, %d bytes)", proid, MessageName(code), len);
  if (proid == 0) return;  // never the unregistered connections
  static const Owed kDiscard = Owed::kDiscard;
  for (auto& e : s.ConnList) {
    if (!e.in_use || e.CONID != proid || !HasSocket(e)) continue;
    SendEvent(s, e, code, source, e.CONID, payload, len, &kDiscard);
  }
}

}  // namespace ztrqs
