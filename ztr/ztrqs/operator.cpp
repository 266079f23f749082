#include "ztr/ztrqs/operator.h"

#include <arpa/inet.h>
#include <sys/socket.h>

#include <cctype>

#include "platform/net.h"
#include "ztr/ztrqs/delivery.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/store.h"

using namespace common;

namespace ztrqs {

namespace {

void ChangeIdleWait(Server& s, int delta_ms) {
  int total = s.idle_sec * 1000 + s.idle_ms + delta_ms;
  if (total <= 0) total = 250;
  s.idle_sec = total / 1000;
  s.idle_ms = total % 1000;
  Print(s, "t=%d.%03ds", s.idle_sec, s.idle_ms);
}

}  // namespace

void HandleOperatorKey(Server& s, int key) {
  Print(s, "\n");
  switch (std::toupper(key)) {
    case kKeyEscape:
      LogLine(s, "ESC");
      s.quit = true;
      break;
    case '+':
      ChangeIdleWait(s, 250);
      break;
    case '-':
      ChangeIdleWait(s, -250);
      break;
    case 'B':
      ListBuffers(s);
      break;
    case 'L':
      ListStatus(s);
      break;
    case 'P':
      Ping(s);
      break;
    default:
      break;
  }
}

void ListStatus(Server& s) {
  LogLine(s, "TIMER=%d", s.TIMER);
  LogLine(s, "%02d Projects:", s.proj_count);
  for (const auto& p : s.ProjList) {
    char shown[sizeof p.name + 1];
    if (p.in_use) Print(s, "PROID:%02X '%s'\n", p.PROID, Shown(p.name, shown));
  }
  LogLine(s, "%02d Barriers:", s.barrier_count);
  if (s.barrier_count != 0) {
    LogLine(s, "PROID  BID   NAME______ UIDs");
    for (const auto& b : s.BarrierList) {
      if (!b.in_use) continue;
      char shown[sizeof b.name + 1];
      Print(s, "%04X   %04X  %-10.10s ", b.PROID, b.BID, Shown(b.name, shown));
      for (uint16_t id : b.UIDs) {
        if (id != 0) Print(s, "%03d ", id);
      }
      Print(s, "\n");
    }
  }
  LogLine(s, "%02d Connections:", s.conn_count);
  Print(s, "i  PROID CONID ID  ___NAME____ TB STATE DESCRIPTION sock host\n");
  for (int i = 0; i < kMaxConnections; ++i) {
    const ConnEntry& e = s.ConnList[i];
    if (!e.in_use) continue;
    char shown[sizeof e.unit.name + 1];
    Print(s, "%02d %04X  %04X  %03d %-10.10s  %s%s %03d %s ", i, e.PROID, e.CONID, e.unit.unit_id,
          Shown(e.unit.name, shown), e.start_deadline != 0 ? "T" : " ", e.BID != 0 ? "B" : " ", e.unit.state,
          StateName(e.unit.state));
    if (e.socket >= 0) {
      sockaddr_in peer{};
      socklen_t n = sizeof peer;
      getpeername(e.socket, reinterpret_cast<sockaddr*>(&peer), &n);
      Print(s, "%03d(%s:%d) ", e.socket, platform::DottedAddress(peer.sin_addr).c_str(),
            ntohs(peer.sin_port));
    }
    Print(s, "\n");
  }
  Print(s, "%d bad or unknown packets.\n", s.bad_packets);
  Print(s, "\n");
}

void ListBuffers(Server& s) {
  Print(s, "Buffers %02d:\n", s.buff_count);
  for (auto& b : s.buff_list) {
    if (!b.in_use) continue;
    Print(s, "PACKETS on CONID = %04X \n", b.owner);
    for (const uint8_t* p = b.start; p < b.write; p += StoredSize(p)) {
      PacketHeader h = StoredHeader(p);
      Print(s, "PKTID:%03d src:%04X dst:%04X bytes:%03d \n", StoredPktId(p), h.src, h.dst, h.len);
    }
  }
}

void Ping(Server& s) {
  LogLine(s, "ping()");
  s.ping_active = true;
  s.ping_cursor = 0;
  PingNext(s);
}

void PingNext(Server& s) {
  static const Owed kPingAnswer = Owed::kPing;
  while (s.ping_active && s.ping_cursor < kMaxConnections) {
    const int i = s.ping_cursor++;
    ConnEntry& e = s.ConnList[i];
    if (!e.in_use || !HasSocket(e) || e.unit.unit_id != 0) continue;
    LogLine(s, "sending ping to connection %d ", i);
    s.ping_slot = i;
    SendEvent(s, e, MSG_PING, QS_ADDRESS, e.CONID, nullptr, 0, &kPingAnswer);
    if (HasSocket(e)) return;
  }
  s.ping_active = false;
  s.ping_slot = -1;
}

}  // namespace ztrqs
