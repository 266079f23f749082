// Helpers shared by the core's tests: a real queue server on a free port, a project in code, a peer
// that plays a unit program, and a record of the log lines written meanwhile. Header only, so the
// core library itself never depends on the test kit.
#pragma once

#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "testkit/process.h"
#include "testkit/raw_peer.h"
#include "testkit/rexec_client.h"
#include "testkit/server_process.h"
#include "zn/core/console.h"

namespace zn::core {

// Starts ztrqs on port and waits until it accepts connections; nullptr when it did not.
inline std::unique_ptr<testkit::ServerProcess> StartQueueServer(uint16_t port) {
  auto p = testkit::StartQueueServer(port);
  return p->ready() ? std::move(p) : nullptr;
}

// Starts RUNHOSTSV -go port (with the build's programs first on PATH) and waits until it answers a
// kill request for the token 0, which it never issued; nullptr when it did not.
inline std::unique_ptr<testkit::ServerProcess> StartRexecServer(uint16_t port) {
  auto p = testkit::StartRexecServer(port);
  return p->ready() ? std::move(p) : nullptr;
}

// The project name, the queue server 127.0.0.1:port, and units {name, unit ID} with the defaults.
inline void SetProject(Console& c, const std::string& name, uint16_t port,
                       const std::vector<std::pair<std::string, int>>& units) {
  common::CopyField(c.project.name, name);
  common::CopyField(c.project.server_host, "127.0.0.1");
  c.project.server_port = port;
  c.project.count = static_cast<int32_t>(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    common::UnitDefinition u = common::UnitDefaults();
    common::CopyField(u.name, units[i].first);
    u.unit_id = static_cast<uint16_t>(units[i].second);
    u.pos_x = 100 + 60 * static_cast<int32_t>(i);
    c.project.units[i] = u;
  }
  c.project.dirty = 0;
}

// Every log line written while it lives.
// True when the trace store holds exactly this line.
inline bool TraceLogHas(const std::string& text) {
  const common::TraceLogStore& log = common::TraceLogInstance();
  for (int i = 0; i < log.count(); ++i) {
    if (text == log.line(i)) return true;
  }
  return false;
}

class TraceLogMark {
 public:
  TraceLogMark() {
    common::TraceLogStore& store = common::TraceLogInstance();
    store.set_listener([this, &store] { lines_.emplace_back(store.line(store.count() - 1)); });
  }
  ~TraceLogMark() { common::TraceLogInstance().set_listener(nullptr); }
  TraceLogMark(const TraceLogMark&) = delete;
  TraceLogMark& operator=(const TraceLogMark&) = delete;

  bool Logged(const std::string& line) const {
    for (const auto& l : lines_)
      if (l == line) return true;
    return false;
  }
  int CountStartingWith(const std::string& prefix) const {
    int n = 0;
    for (const auto& l : lines_)
      if (l.rfind(prefix, 0) == 0) ++n;
    return n;
  }
  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

inline bool WaitReadable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, timeout_ms) > 0;
}

// A unit program in miniature: registers by project and unit name and then speaks as told.
class UnitPeer {
 public:
  UnitPeer(uint16_t port, const std::string& project, const std::string& unit) : peer_(port) {
    if (!peer_.SendText(common::MSG_UNIT_REGISTER, 0, 0, project)) return;
    auto proid = peer_.Recv();
    if (!proid || proid->header.code != common::MSG_UNIT_PROID) return;
    if (!peer_.SendText(common::MSG_ACK, proid->header.dst, 0, unit)) return;
    auto accepted = peer_.Recv();
    if (!accepted || accepted->header.code != common::MSG_UNIT_ACCEPTED) return;
    conid_ = accepted->header.dst;
  }
  bool registered() const { return conid_ != 0; }
  uint16_t conid() const { return conid_; }

  bool Print(const std::string& text) {
    if (!peer_.SendText(common::MSG_SCREEN_TEXT, conid_, common::QS_ADDRESS, text)) return false;
    auto ack = peer_.Recv();
    return ack && ack->header.code == common::MSG_ACK;
  }
  // Reports SCANF, takes the server's MSG_WAIT and gives the one message it discards.
  bool EnterScanf() { return Park(common::MSG_UNIT_SCANF); }
  bool Complete() { return Park(common::MSG_UNIT_COMPLETED); }
  std::optional<common::Message> NextMessage(int timeout_ms = 3000) { return peer_.Recv(timeout_ms); }
  testkit::RawPeer& peer() { return peer_; }

 private:
  bool Park(uint16_t code) {
    if (!peer_.Send(code, conid_, common::QS_ADDRESS)) return false;
    auto wait = peer_.Recv();
    if (!wait || wait->header.code != common::MSG_WAIT) return false;
    return peer_.Send(common::MSG_ACK, conid_, common::QS_ADDRESS);
  }

  testkit::RawPeer peer_;
  uint16_t conid_ = 0;
};

}  // namespace zn::core
