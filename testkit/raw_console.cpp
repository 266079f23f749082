#include "testkit/raw_console.h"

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "common/fixed_text.h"
#include "common/framing.h"
#include "common/unit_definition.h"
#include "testkit/raw_peer.h"

using namespace common;

namespace testkit {

struct RawConsole::Impl {
  std::unique_ptr<RawPeer> peer;
  std::vector<UnitEntry> units;
  uint16_t proid = 0;
  std::atomic<bool> stop{false};
  std::thread reader;
  std::mutex send_mu;
  std::mutex mu;
  std::condition_variable cv;
  std::map<uint16_t, std::vector<std::pair<uint8_t, Clock::time_point>>> states;
  std::map<uint16_t, size_t> cursor;
  std::map<uint16_t, std::string> screens;
  std::map<uint16_t, size_t> screen_messages;
  std::deque<uint16_t> replies;
  bool unterminated = false;

  UnitDefinition Record(uint16_t id) const {
    UnitDefinition r = UnitDefaults();
    for (const auto& u : units) {
      if (u.id == id) CopyField(r.name, u.name);
    }
    r.unit_id = id;
    return r;
  }

  void Answer(uint16_t code) {
    std::lock_guard<std::mutex> lock(send_mu);
    peer->Send(code, proid, QS_ADDRESS);
  }

  // Every notification is answered at once, as the queue server waits for the answer.
  void Read() {
    while (!stop) {
      pollfd p{peer->fd(), POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      Message m;
      if (!MsgRecv(peer->fd(), m, kPeerTimeoutMs).ok()) return;
      const uint16_t code = m.header.code;
      const auto now = Clock::now();
      if (code == MSG_UNIT_STATE || code == MSG_SCREEN_TEXT || code == MSG_UNREGISTER_DONE) Answer(MSG_ACK);
      if (code == MSG_PING) Answer(MSG_PING);
      std::lock_guard<std::mutex> lock(mu);
      if (code == MSG_UNIT_STATE) {
        UnitDefinition r;
        if (DecodeUnitDefinition(m.payload, m.header.len, r)) states[r.unit_id].emplace_back(r.state, now);
      } else if (code == MSG_SCREEN_TEXT) {
        const uint16_t id = UnitIdOf(m.header.src);
        // The relayed text keeps the unit's zero byte, counted in len.
        if (m.header.len == 0 || m.payload[m.header.len - 1] != 0) unterminated = true;
        screens[id] += PayloadText(m);
        ++screen_messages[id];
      } else if (code != MSG_PING && code != MSG_UNREGISTER_DONE) {
        replies.push_back(code);
      }
      cv.notify_all();
    }
  }

  std::optional<uint16_t> Request(uint16_t code, const UnitDefinition& r, int timeout_ms) {
    {
      std::lock_guard<std::mutex> lock(send_mu);
      if (!peer->SendRecord(code, proid, QS_ADDRESS, r)) return std::nullopt;
    }
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return !replies.empty(); }))
      return std::nullopt;
    uint16_t got = replies.front();
    replies.pop_front();
    return got;
  }
};

RawConsole::RawConsole(uint16_t queue_port, const std::string& project, const std::vector<UnitEntry>& units,
                       int timeout_ms)
    : impl_(std::make_unique<Impl>()) {
  impl_->units = units;
  try {
    impl_->peer = std::make_unique<RawPeer>(queue_port, timeout_ms);
  } catch (const std::exception&) {
    return;
  }
  uint8_t def[16] = {};
  def[0] = static_cast<uint8_t>(units.size());
  std::memcpy(def + 4, project.data(), std::min<size_t>(project.size(), 11));
  impl_->peer->Send(MSG_PROJECT_DEFINITION, 0, 0, def, sizeof def);
  auto reply = impl_->peer->Recv(timeout_ms);
  if (!reply || reply->header.code != MSG_PROJECT_ACCEPTED) return;
  proid_ = impl_->proid = reply->PayloadAs<uint16_t>();
  for (const auto& u : units) {
    impl_->peer->SendRecord(MSG_UNIT_DEFINITION, proid_, QS_ADDRESS, impl_->Record(u.id));
    auto ack = impl_->peer->Recv(timeout_ms);
    if (!ack || ack->header.code != MSG_ACK) return;
  }
  registered_ = true;
  impl_->reader = std::thread([this] { impl_->Read(); });
}

RawConsole::~RawConsole() {
  impl_->stop = true;
  if (impl_->reader.joinable()) impl_->reader.join();
}

std::optional<uint16_t> RawConsole::Command(uint16_t code, uint16_t unit_id, int timeout_ms) {
  return impl_->Request(code, impl_->Record(unit_id), timeout_ms);
}

std::optional<uint16_t> RawConsole::RexecTry(uint16_t unit_id, uint32_t token, int timeout_ms) {
  UnitDefinition r = impl_->Record(unit_id);
  r.process_handle = token;
  return impl_->Request(MSG_REXEC_TRY, r, timeout_ms);
}

void RawConsole::Key(uint16_t unit_id, int32_t key) {
  std::lock_guard<std::mutex> lock(impl_->send_mu);
  impl_->peer->Send(MSG_KEY, proid_, static_cast<uint16_t>(proid_ + unit_id), &key, sizeof key);
}

bool RawConsole::WaitState(uint16_t unit_id, uint8_t state, int timeout_ms) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  size_t& cursor = impl_->cursor[unit_id];
  return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    const auto& seen = impl_->states[unit_id];
    for (size_t i = cursor; i < seen.size(); ++i) {
      if (seen[i].first == state) {
        cursor = i + 1;
        return true;
      }
    }
    return false;
  });
}

std::optional<RawConsole::Clock::time_point> RawConsole::WaitState(uint16_t unit_id, uint8_t state,
                                                                   Clock::time_point since, int timeout_ms) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  std::optional<Clock::time_point> when;
  impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] {
    for (const auto& [s, t] : impl_->states[unit_id]) {
      if (s == state && t >= since) {
        when = t;
        return true;
      }
    }
    return false;
  });
  return when;
}

bool RawConsole::WaitScreen(uint16_t unit_id, const std::string& needle, int timeout_ms) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return impl_->screens[unit_id].find(needle) != std::string::npos; });
}

std::string RawConsole::Screen(uint16_t unit_id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->screens[unit_id];
}

std::string RawConsole::States(uint16_t unit_id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::string out;
  for (const auto& [s, t] : impl_->states[unit_id]) out += std::string(StateName(s)) + "|";
  return out;
}

size_t RawConsole::ScreenMessages(uint16_t unit_id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->screen_messages[unit_id];
}

bool RawConsole::unterminated_screen_text() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->unterminated;
}

}  // namespace testkit
