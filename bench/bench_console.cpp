#include "bench/bench_console.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cstring>

#include "common/fixed_text.h"
#include "common/framing.h"
#include "common/unit_definition.h"
#include "platform/net.h"

using namespace common;

namespace bench {

int64_t NowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int ConnectToServer(uint16_t port, int timeout_ms) {
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  const int64_t deadline = NowNs() + int64_t{timeout_ms} * 1000000;
  while (NowNs() < deadline) {
    int err = 0;
    int fd = platform::TcpConnect(loopback, port, 500, &err);
    if (fd >= 0) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

bool Console::Connect() {
  if (fd_ >= 0) return true;
  fd_ = ConnectToServer(port_, 5000);
  return fd_ >= 0;
}

bool Console::Attach(int units, uint16_t start_timeout) {
  if (!Connect()) return false;
  uint8_t def[16] = {};
  def[0] = static_cast<uint8_t>(units);
  std::memcpy(def + 4, project_.data(), std::min<size_t>(project_.size(), 11));
  Message m;
  if (!MsgSend(fd_, MSG_PROJECT_DEFINITION, 0, 0, 0, def, sizeof def) || !MsgRecv(fd_, m).ok()) return false;
  if (m.header.code == MSG_PROJECT_EXISTS) {
    proid_ = m.PayloadAs<uint16_t>();
  } else if (m.header.code == MSG_PROJECT_ACCEPTED) {
    proid_ = m.PayloadAs<uint16_t>();
    for (int id = 1; id <= units; ++id) {
      UnitDefinition r = UnitDefaults();
      CopyField(r.name, UnitName(id));
      r.unit_id = static_cast<uint16_t>(id);
      r.start_timeout = start_timeout;
      if (!MsgSend(fd_, MSG_UNIT_DEFINITION, 0, proid_, QS_ADDRESS, &r, sizeof r) || !MsgRecv(fd_, m).ok() ||
          m.header.code != MSG_ACK)
        return false;
    }
  } else {
    return false;
  }
  stop_ = false;
  done_ = false;
  answerer_ = std::thread([this] { Answer(); });
  return true;
}

bool Console::Register(int units, uint16_t start_timeout) {
  return Attach(units, start_timeout);
}

void Console::Answer() {
  Message m;
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20) <= 0) continue;
    if (!MsgRecv(fd_, m).ok()) return;
    last_message_ns_ = NowNs();
    switch (m.header.code) {
      case MSG_UNIT_STATE:
      case MSG_SCREEN_TEXT:
        MsgSend(fd_, MSG_ACK, 0, proid_, QS_ADDRESS, nullptr, 0);
        break;
      case MSG_PING:
        MsgSend(fd_, MSG_PING, 0, proid_, QS_ADDRESS, nullptr, 0);
        break;
      case MSG_UNREGISTER_DONE:
        MsgSend(fd_, MSG_ACK, 0, proid_, QS_ADDRESS, nullptr, 0);
        done_ = true;
        break;
      default:
        ++replies_;
        break;  // the reply to this console's own request
    }
  }
}

void Console::WaitQuiet(int quiet_ms) {
  const int64_t give_up = NowNs() + 5'000'000'000;
  while (NowNs() - last_message_ns_ < int64_t{quiet_ms} * 1000000 && NowNs() < give_up)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

bool Console::Request(uint16_t code, const void* payload, uint16_t len) {
  WaitQuiet(100);
  int before = replies_;
  if (!MsgSend(fd_, code, 0, proid_, QS_ADDRESS, payload, len)) return false;
  const int64_t deadline = NowNs() + 5'000'000'000;
  while (replies_ == before && NowNs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return replies_ != before;
}

bool Console::RexecTry(uint16_t unit_id, uint16_t start_timeout) {
  UnitDefinition r = UnitDefaults();
  CopyField(r.name, UnitName(unit_id));
  r.unit_id = unit_id;
  r.start_timeout = start_timeout;
  return Request(MSG_REXEC_TRY, &r, sizeof r);
}

void Console::Detach() {
  stop_ = true;
  if (answerer_.joinable()) answerer_.join();
  platform::CloseSocket(fd_);
}

bool Console::Unregister() {
  if (fd_ < 0 && !Attach(0, 5)) return false;
  // A request that crosses a notification is taken for its answer and lost; the removal is then
  // simply asked for again.
  for (int attempt = 0; attempt < 5 && !done_; ++attempt) {
    if (!Request(MSG_UNREGISTER_PROJECT, nullptr, 0)) continue;
    const int64_t deadline = NowNs() + 2'000'000'000;
    while (!done_ && NowNs() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  bool ok = done_;
  Detach();
  return ok;
}

}  // namespace bench
