#include "testkit/rexec_client.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <stdexcept>

#include "common/fixed_text.h"
#include "common/framing.h"
#include "common/rexec_request.h"
#include "common/unit_definition.h"
#include "platform/net.h"
#include "testkit/raw_peer.h"

namespace testkit {

std::string RexecStartRequest(const std::string& command_text) {
  const std::vector<uint8_t> bytes = EncodeStartRequest(command_text);
  return std::string(bytes.begin(), bytes.end());
}

std::string RexecKillRequest(uint32_t token) {
  const std::vector<uint8_t> bytes = EncodeKillRequest(token);
  return std::string(bytes.begin(), bytes.end());
}

RexecExchangeResult RexecExchange(const std::string& host, uint16_t port, const std::string& request,
                                  bool shutdown_write, int timeout_ms) {
  RexecExchangeResult result;
  in_addr address{};
  if (!net::ResolveHost(host, &address, nullptr)) return result;
  int fd = net::TcpConnect(address, port, timeout_ms, nullptr);
  if (fd < 0) return result;
  result.connected = true;
  size_t done = 0;
  while (done < request.size()) {
    ssize_t w = send(fd, request.data() + done, request.size() - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  if (shutdown_write) shutdown(fd, SHUT_WR);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    uint8_t buf[64];
    ssize_t r = recv(fd, buf, sizeof buf, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      result.closed = true;  // an orderly close, or a reset: either way the server is done with us
      break;
    }
    result.reply.insert(result.reply.end(), buf, buf + r);
  }
  close(fd);
  return result;
}

std::optional<uint32_t> DecodeRexecReply(const std::vector<uint8_t>& reply) {
  if (reply.size() != kRexecReplyBytes) return std::nullopt;
  return DecodeReply(reply.data());
}

std::optional<uint32_t> RexecStart(uint16_t port, const std::string& command_text, const std::string& host) {
  return DecodeRexecReply(RexecExchange(host, port, RexecStartRequest(command_text)).reply);
}

std::optional<uint32_t> RexecKill(uint16_t port, uint32_t token, const std::string& host) {
  return DecodeRexecReply(RexecExchange(host, port, RexecKillRequest(token)).reply);
}

bool WaitNoChildren(int pid, int timeout_ms) {
  const std::string path = "/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children";
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    std::ifstream in(path);
    std::string children;
    if (!in || !std::getline(in, children) || children.find_first_not_of(' ') == std::string::npos)
      return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

struct RexecConsole::Impl {
  std::unique_ptr<RawPeer> peer;
  std::vector<UnitSpec> units;
  uint16_t proid = 0;
  std::atomic<bool> stop{false};
  std::thread reader;
  std::mutex send_mu;
  std::mutex mu;
  std::condition_variable cv;
  std::map<uint16_t, std::vector<std::pair<uint8_t, Clock::time_point>>> states;
  std::map<uint16_t, std::string> screens;
  std::deque<uint16_t> replies;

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
        screens[UnitIdOf(m.header.src)] += PayloadText(m);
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

RexecConsole::RexecConsole(uint16_t queue_port, const std::string& project,
                           const std::vector<UnitSpec>& units, int timeout_ms)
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

RexecConsole::~RexecConsole() {
  impl_->stop = true;
  if (impl_->reader.joinable()) impl_->reader.join();
}

std::optional<uint16_t> RexecConsole::RexecTry(uint16_t unit_id, uint32_t token) {
  UnitDefinition r = impl_->Record(unit_id);
  r.process_handle = token;
  return impl_->Request(MSG_REXEC_TRY, r, 5000);
}

std::optional<uint16_t> RexecConsole::Command(uint16_t code, uint16_t unit_id) {
  return impl_->Request(code, impl_->Record(unit_id), 5000);
}

std::optional<RexecConsole::Clock::time_point> RexecConsole::WaitState(uint16_t unit_id, uint8_t state,
                                                                       Clock::time_point since,
                                                                       int timeout_ms) {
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

bool RexecConsole::WaitScreen(uint16_t unit_id, const std::string& needle, int timeout_ms) {
  std::unique_lock<std::mutex> lock(impl_->mu);
  return impl_->cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [&] { return impl_->screens[unit_id].find(needle) != std::string::npos; });
}

std::string RexecConsole::Screen(uint16_t unit_id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->screens[unit_id];
}

std::string RexecConsole::States(uint16_t unit_id) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  std::string out;
  for (const auto& [s, t] : impl_->states[unit_id]) out += std::string(StateName(s)) + "|";
  return out;
}

}  // namespace testkit
