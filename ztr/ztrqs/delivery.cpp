// The ways a message goes to or comes from an entry: answers, events held while the peer may not take
// them, owed answers, the steps of exchanges, notifications to a project's consoles, and each turn's
// output sent.
#include "ztr/ztrqs/delivery.h"

#include <sys/epoll.h>

#include <cstring>

#include "ztr/ztrqs/clock.h"
#include "ztr/ztrqs/link.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/senders.h"
#include "ztr/ztrqs/watch.h"

using namespace common;

namespace ztrqs {

namespace {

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

void MarkDead(Server& s, ConnEntry& e, const char* why) {
  if (e.dead || e.socket < 0) return;
  LogLine(s, "%s connection %02d (CONID %04X) dropped: %s", kProblem, SlotOf(s, e), e.CONID, why);
  e.dead = true;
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
    s.ping_resume = true;  // the loop pings the next one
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

void SendAfterListed(Server& s, ConnEntry& e) {
  if (!s.listed[SlotOf(s, e)]) s.ordered[SlotOf(s, e)] = true;
}

void FlushLinks(Server& s) {
  int n = 0;
  for (int i = 0; i < s.dirty_count; ++i) {
    const int slot = s.dirty[i];
    s.listed[slot] = false;
    if (s.ConnList[slot].in_use && HasSocket(s.ConnList[slot])) s.flush_slots[n++] = slot;
  }
  s.dirty_count = 0;
  SendPoolFlush(s.senders, s.ConnList, s.flush_slots, n, s.ordered, s.send_failed);
  for (int i = 0; i < n; ++i) {
    ConnEntry& e = s.ConnList[s.flush_slots[i]];
    s.ordered[s.flush_slots[i]] = false;
    if (s.send_failed[s.flush_slots[i]])
      MarkDead(s, e, "send failed");
    else
      UpdateWatch(s, e);
  }
}

bool ProjectBehind(const Server& s, uint16_t proid) {
  for (const auto& c : s.ConnList) {
    if (c.in_use && c.PROID == proid && IsConsole(c) && HasSocket(c) && c.link.held_used > kBehindHeld)
      return true;
  }
  return false;
}

namespace {

void ApplyWatch(Server& s, ConnEntry& e, bool want_out, bool pause) {
  const uint32_t events = (pause ? 0u : static_cast<uint32_t>(EPOLLIN | EPOLLPRI)) |
                          (want_out ? static_cast<uint32_t>(EPOLLOUT) : 0u);
  WatchModify(s, e.socket, events, static_cast<uint64_t>(SlotOf(s, e)));
  e.link.watch_out = want_out;
  e.link.paused = pause;
}

}  // namespace

void UpdateWatch(Server& s, ConnEntry& e) {
  if (!HasSocket(e)) return;
  // What the socket did not take goes when it is writable again; a unit whose console is behind is
  // read no further until the console has caught up.
  const bool want_out = e.link.out_used > 0;
  const bool pause = IsUnitEntry(e) && ProjectBehind(s, e.PROID);
  if (want_out == e.link.watch_out && pause == e.link.paused) return;
  ApplyWatch(s, e, want_out, pause);
}

void WatchMoved(Server& s, ConnEntry& e) {
  if (e.socket >= 0) ApplyWatch(s, e, e.link.watch_out, e.link.paused);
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
