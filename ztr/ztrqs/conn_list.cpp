#include "ztr/ztrqs/conn_list.h"

#include <unistd.h>

#include <chrono>
#include <cstring>

#include "platform/net.h"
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

ScreenBuffer* ScreenTake(Server& s) {
  for (int i = 0; i < kMaxConnections; ++i) {
    if (!s.screen_in_use[i]) {
      s.screen_in_use[i] = true;
      ScreenBufferClear(&s.screens[i]);
      return &s.screens[i];
    }
  }
  return nullptr;
}

}  // namespace

ScreenBuffer* ScreenNew(Server& s) {
  return ScreenTake(s);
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
  LogLine("%s ConnListAdd()", kProblem);
  return nullptr;
}

void ConnListDel(Server& s, ConnEntry& e) {
  net::CloseSocket(e.socket);
  if (e.buffer != nullptr) BufferFree(s, e.buffer);
  ScreenRelease(s, e.screen);
  --s.conn_count;
  if (e.start_deadline != 0) --s.TIMER;
  ConnEntry gone = e;
  ResetEntry(e);
  if (gone.unit.unit_id != 0) {
    gone.unit.state = UNIT_NO_SERVER;
    NotifyState(s, gone);
  }
}

void UnitDisconnect(Server& s, ConnEntry& e) {
  LogLine("Disconnecting %04X", e.CONID);
  net::CloseSocket(e.socket);
  e.dead = false;
  e.owes_answer = false;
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
  LogLine("%s connection %02d (CONID %04X) dropped: %s", kProblem, SlotOf(s, e), e.CONID, why);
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
  if (e.owes_answer && !IsUnitEntry(e)) CollectAnswer(s, e);
  if (payload == nullptr) len = 0;
  Print("send() %04d bytes ", static_cast<int>(WireSize(len)));
  if (HasSocket(e) && !MsgSend(e.socket, code, flags, src, dst, payload, len)) MarkDead(s, e, "send failed");
  Print("OK.\n");
}

void Answer(Server& s, ConnEntry& e, uint16_t code, const void* payload, uint16_t len) {
  SendTo(s, e, code, 0, QS_ADDRESS, e.CONID, payload, len);
}

void AnswerAckValue(Server& s, ConnEntry& e, int32_t value) {
  Answer(s, e, MSG_ACK, &value, sizeof value);
}

bool AwaitMessage(Server& s, ConnEntry& e, Message& msg) {
  if (!HasSocket(e)) return false;
  Print("recv()");
  FlushOutput();  // the peer may take its time: what led up to the wait is out first
  RecvResult r = MsgRecv(e.socket, msg, kPeerTimeoutMs);
  e.read_turn = s.turn;
  if (!r.ok()) {
    Print("\n");
    MarkDead(s, e, RecvStatusText(r.status));
    return false;
  }
  Print(" %04d bytes OK.\n", r.bytes);
  return true;
}

void ExpectAnswer(ConnEntry& e) {
  if (!HasSocket(e)) return;
  e.owes_answer = true;
  e.answer_deadline_ms = NowMs() + kPeerTimeoutMs;
}

void CollectAnswer(Server& s, ConnEntry& e) {
  e.owes_answer = false;
  AwaitMessage(s, e, s.scratch);
}

void ReadOwedAnswer(Server& s, ConnEntry& e) {
  e.owes_answer = false;
  Print("recv()");
  RecvResult r = MsgRecv(e.socket, s.scratch, kPeerTimeoutMs);
  if (r.ok()) {
    Print(" %04d bytes OK.\n", r.bytes);
    return;
  }
  Print("\n");
  if (r.status != RecvStatus::kClosed && r.status != RecvStatus::kError)
    MarkDead(s, e, RecvStatusText(r.status));
  else
    e.dead = true;  // an orderly close: handled as CloseConnection handles it, without a problem line
  ReapDead(s);
}

int64_t CheckOwedAnswers(Server& s) {
  int64_t now = NowMs();
  int64_t earliest = 0;
  for (auto& e : s.ConnList) {
    if (!e.in_use || !e.owes_answer) continue;
    if (e.answer_deadline_ms <= now) {
      e.owes_answer = false;
      MarkDead(s, e, "no answer in time");
    } else if (earliest == 0 || e.answer_deadline_ms < earliest) {
      earliest = e.answer_deadline_ms;
    }
  }
  return earliest;
}

void NotifyZNConsole(Server& s, uint16_t proid, uint16_t source, uint16_t code, const void* payload,
                     uint16_t len) {
  LogLine("NotifyZNConsole(%04X,%s, %d bytes)", proid, MessageName(code), len);
  if (proid == 0) return;  // never the unregistered connections
  for (auto& e : s.ConnList) {
    if (!e.in_use || e.CONID != proid || !HasSocket(e)) continue;
    SendTo(s, e, code, 0, source, e.CONID, payload, len);
    ExpectAnswer(e);
  }
}

}  // namespace ztrqs
