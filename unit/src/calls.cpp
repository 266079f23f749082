// The calls of a unit: packets, screen text, state reports, barriers and keys, each made of the
// connection's exchanges (connection.cpp).
#include <cstring>
#include <string>
#include <vector>

#include "common/framing.h"
#include "common/protocol.h"
#include "unit/src/unit_impl.h"

using namespace common;

namespace zenthra {

// ---- packets ----

Status Unit::Impl::SendData(uint16_t code, uint16_t dst, const void* data, size_t len, uint16_t flags,
                            StoreResult* why) {
  if (Status s = Usable(true); s != Status::kOk) return s;
  if (len > kMaxPacketData) return Status::kTooLarge;
  if (len > 0 && data == nullptr) return Status::kBadArguments;
  common::Message& m = *msg_;
  // A null payload would go out as len 0; give MsgSend a pointer for an empty packet too.
  static const uint8_t kEmpty = 0;
  Status s = Exchange(code, flags, address_, dst, len > 0 ? data : &kEmpty, len, &m);
  if (s != Status::kOk) return s;
  if (m.header.code != MSG_ACK) return Fail(Status::kProtocolError);
  // A plain ACK without a result is what a server that does not report losses sends: stored.
  auto result = static_cast<StoreResult>(m.PayloadAs<int32_t>(0));
  if (why != nullptr) *why = result;
  return AfterExchange(result == StoreResult::kStored ? Status::kOk : Status::kNotStored);
}

Status Unit::Impl::Send(uint16_t dst, const void* data, size_t len, uint16_t flags, StoreResult* why) {
  return SendData(MSG_PACKET, dst, data, len, flags & kReplace, why);
}

Status Unit::Impl::Broadcast(const void* data, size_t len, StoreResult* why) {
  return SendData(MSG_BROADCAST, QS_ADDRESS, data, len, 0, why);
}

Status Unit::Impl::Receive(uint16_t from, Packet* packet, Wait wait) {
  if (Status s = Usable(true); s != Status::kOk) return s;
  common::Message& m = *msg_;
  auto take = [&]() {
    packet->src = m.header.src;
    packet->dst = m.header.dst;
    packet->flags = m.header.flags;
    packet->len = m.header.len;
    std::memcpy(packet->data, m.payload, m.header.len);
    return AfterExchange(Status::kOk);
  };
  const uint16_t flags = wait == Wait::kNoWait ? PKT_NOWAIT : 0;
  for (;;) {
    Status s = Exchange(MSG_PACKET_REQUEST, flags, from, QS_ADDRESS, nullptr, 0, &m);
    if (s != Status::kOk) return s;
    switch (m.header.code) {
      case MSG_PACKET:
        return take();
      case MSG_NO_PACKET:
        return AfterExchange(Status::kNoPacket);
      case MSG_WAIT:
        break;
      default:
        return Fail(Status::kProtocolError);
    }
    if ((s = AnswerWait()) != Status::kOk) return s;
    if ((s = AwaitParked(&m, false, nullptr)) != Status::kOk) return s;
    if (m.header.code == MSG_PACKET) return take();
    if (!IsCommand(m.header.code)) return Fail(Status::kProtocolError);
    // A command came first; once it is dealt with, ask again.
    if ((s = OnCommand(m.header.code)) != Status::kOk) return s;
    if ((s = DrainCommands()) != Status::kOk) return s;
    if (bye_) return Status::kBye;
  }
}

// Asking for a packet "from" the project's own address takes no packet of any unit, but the server
// answers a queued command first with MSG_WAIT and delivers it.
Status Unit::Impl::Poll() {
  if (Status s = Usable(true); s != Status::kOk) return s;
  common::Message& m = *msg_;
  Status s = Exchange(MSG_PACKET_REQUEST, PKT_NOWAIT, project_id_, QS_ADDRESS, nullptr, 0, &m);
  if (s != Status::kOk) return s;
  if (m.header.code == MSG_NO_PACKET) return AfterExchange(Status::kOk);
  if (m.header.code != MSG_WAIT) return Fail(Status::kProtocolError);
  if ((s = AnswerWait()) != Status::kOk) return s;
  if ((s = AwaitParked(&m, false, nullptr)) != Status::kOk) return s;
  if (!IsCommand(m.header.code)) return Fail(Status::kProtocolError);
  if ((s = OnCommand(m.header.code)) != Status::kOk) return s;
  return AfterExchange(Status::kOk);
}

// ---- screen ----

Status Unit::Impl::Write(std::string_view text) {
  if (Status s = Usable(false); s != Status::kOk) return s;
  if (auto zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  common::Message& m = *msg_;
  char chunk[kMaxScreenChunk + 1];
  while (!text.empty()) {
    size_t n = text.size() < kMaxScreenChunk ? text.size() : kMaxScreenChunk;
    std::memcpy(chunk, text.data(), n);
    chunk[n] = '\0';
    Status s = Exchange(MSG_SCREEN_TEXT, 0, address_, QS_ADDRESS, chunk, n + 1, &m);
    if (s != Status::kOk) return s;
    if (m.header.code != MSG_ACK) return Fail(Status::kProtocolError);
    text.remove_prefix(n);
  }
  return AfterExchange(Status::kOk);
}

// ---- states ----

Status Unit::Impl::ReportRunning() {
  if (Status s = Usable(true); s != Status::kOk) return s;
  return AfterExchange(RunningRaw());
}

Status Unit::Impl::ReportPaused() {
  if (Status s = Usable(true); s != Status::kOk) return s;
  return AfterExchange(Paused());
}

Status Unit::Impl::ReportStopped(AfterReport after) {
  if (Status s = Usable(false); s != Status::kOk) return s;
  if (bye_) return Status::kBye;
  if (!stopped_) {
    Status s = Stop();
    if (s != Status::kStopped) return s;
  }
  return after == AfterReport::kWaitForEnd ? WaitForEnd() : Status::kOk;
}

Status Unit::Impl::Complete(AfterReport after) {
  if (Status s = Usable(true); s != Status::kOk) return s;
  Status s = ReportParking(MSG_UNIT_COMPLETED);
  if (s != Status::kOk) return s;
  completed_ = true;
  commands_.clear();
  return after == AfterReport::kWaitForEnd ? WaitForEnd() : Status::kOk;
}

Status Unit::Impl::WaitForEnd() {
  if (bye_) return Status::kOk;
  if (fd_ < 0) return broken_ == Status::kConnectionLost ? Status::kOk : Usable(false);
  common::Message& m = *msg_;
  for (;;) {
    Status s = AwaitParked(&m, false, nullptr);
    if (s == Status::kBye || s == Status::kConnectionLost) return Status::kOk;
    if (s != Status::kOk) return s;
    if (!IsCommand(m.header.code)) continue;
    // The work is over; a command only ends the server's park, so the final state is reported again.
    uint16_t report = completed_ ? MSG_UNIT_COMPLETED : stopped_ ? MSG_UNIT_STOPPED : 0;
    if (report == 0) {
      if ((s = OnCommand(m.header.code)) != Status::kOk && s != Status::kStopped) return s;
      continue;
    }
    s = ReportParking(report);
    commands_.clear();
    if (s == Status::kConnectionLost) return Status::kOk;
    if (s != Status::kOk) return s;
    if (bye_) return Status::kOk;
  }
}

// ---- barriers ----

Status Unit::Impl::BarrierAnnounce(std::string_view name, std::span<const uint16_t> members) {
  if (Status s = Usable(true); s != Status::kOk) return s;
  if (name.size() > kMaxBarrierName || members.size() > 255) return Status::kTooLarge;
  if (name.empty()) return Status::kBadArguments;
  common::Message& m = *msg_;
  auto text = WithZero(name);
  std::vector<uint16_t> list;
  list.push_back(static_cast<uint16_t>(members.size()));
  list.insert(list.end(), members.begin(), members.end());
  // The list does not depend on the echo of the name: both leave in one send, and the server,
  // reading its stream in order, takes the list as the step after the name all the same.
  std::vector<uint8_t> out;
  AppendMessage(&out, MSG_BARRIER, 0, address_, QS_ADDRESS, text.data(), static_cast<uint16_t>(text.size()));
  AppendMessage(&out, MSG_BARRIER, 0, address_, QS_ADDRESS, list.data(),
                static_cast<uint16_t>(list.size() * sizeof(uint16_t)));
  if (!SendWhole(fd_, out.data(), out.size())) return Fail(Status::kConnectionLost);
  Status s = AwaitReply(&m);
  if (s != Status::kOk) return s;
  if (m.header.code != MSG_BARRIER) return Fail(Status::kProtocolError);
  if ((s = AwaitReply(&m)) != Status::kOk) return s;
  if (m.header.code == MSG_BARRIER_REFUSED) return AfterExchange(Status::kRefused);
  if (m.header.code != MSG_ACK) return Fail(Status::kProtocolError);
  return AfterExchange(Status::kOk);
}

Status Unit::Impl::BarrierArrive() {
  if (Status s = Usable(true); s != Status::kOk) return s;
  common::Message& m = *msg_;
  for (;;) {
    Status s = ReportParking(MSG_UNIT_AT_BARRIER);
    if (s != Status::kOk) return s;
    if ((s = AwaitParked(&m, false, nullptr)) != Status::kOk) return s;
    switch (m.header.code) {
      case MSG_RUN:
        return AfterExchange(RunningAfterBarrier());
      case MSG_PAUSE:
        // Paused at the barrier: after RUN the unit arrives again, as its park ended.
        if ((s = Paused()) != Status::kOk) return s;
        continue;
      case MSG_STOP:
        return Stop();
      default:
        return Fail(Status::kProtocolError);
    }
  }
}

Status Unit::Impl::BarrierLeave() {
  if (Status s = Usable(true); s != Status::kOk) return s;
  common::Message& m = *msg_;
  Status s = Exchange(MSG_BARRIER_EXIT, 0, address_, QS_ADDRESS, nullptr, 0, &m);
  if (s != Status::kOk) return s;
  if (m.header.code != MSG_ACK) return Fail(Status::kProtocolError);
  return AfterExchange(Status::kOk);
}

Status Unit::Impl::Barrier(std::string_view name, std::span<const uint16_t> members) {
  Status s = BarrierAnnounce(name, members);
  if (s != Status::kOk) return s;
  return BarrierArrive();
}

// ---- keyboard ----

// The next key: one kept from earlier, else one typed while parked in SCANF. *parked tells whether
// the server has the unit parked in SCANF right now.
Status Unit::Impl::NextKey(int* key, bool* parked) {
  common::Message& m = *msg_;
  while (keys_.empty()) {
    Status s;
    if (!*parked) {
      if ((s = ReportParking(MSG_UNIT_SCANF)) != Status::kOk) return s;
      *parked = true;
    }
    bool got_key = false;
    if ((s = AwaitParked(&m, true, &got_key)) != Status::kOk) return s;
    if (got_key) break;
    if (!IsCommand(m.header.code)) return Fail(Status::kProtocolError);
    // A command ends the park. RUN changes nothing for a unit waiting for input; it waits on.
    *parked = false;
    if (m.header.code == MSG_PAUSE && (s = Paused()) != Status::kOk) return s;
    if (m.header.code == MSG_STOP) return Stop();
  }
  *key = keys_.front();
  keys_.pop_front();
  return Status::kOk;
}

Status Unit::Impl::ReadKey(int* key) {
  if (Status s = Usable(true); s != Status::kOk) return s;
  bool parked = false;
  Status s = NextKey(key, &parked);
  if (s != Status::kOk) return s;
  return AfterExchange(parked ? RunningRaw() : Status::kOk);
}

Status Unit::Impl::ReadLine(std::string* line, size_t max_len) {
  if (Status s = Usable(true); s != Status::kOk) return s;
  line->clear();
  bool parked = false;
  for (;;) {
    int key = 0;
    Status s = NextKey(&key, &parked);
    if (s != Status::kOk) return s;
    if (key == '\n' && last_was_cr_) {
      last_was_cr_ = false;
      continue;
    }
    last_was_cr_ = key == '\r';
    if (key == '\r' || key == '\n') break;
    if (key == '\b' || key == 127) {
      if (!line->empty()) line->pop_back();
    } else if (key > 0 && key < 256 && line->size() < max_len) {
      line->push_back(static_cast<char>(key));
    }
  }
  return AfterExchange(parked ? RunningRaw() : Status::kOk);
}

// ---- end ----

int Unit::Impl::Finish(Status last) {
  switch (last) {
    case Status::kOk: {
      Status s = Complete(AfterReport::kWaitForEnd);
      if (s == Status::kOk || s == Status::kBye) return 0;
      if (s == Status::kStopped) return WaitForEnd() == Status::kOk ? 0 : 1;
      std::fprintf(stderr, "%s: %s\n", name_.c_str(), StatusText(s));
      return 1;
    }
    case Status::kStopped:
      return WaitForEnd() == Status::kOk ? 0 : 1;
    case Status::kBye:
      return 0;
    default:
      std::fprintf(stderr, "%s: %s\n", name_.c_str(), StatusText(last));
      if (Usable(true) == Status::kOk) {
        Write(std::string("error: ") + StatusText(last) + "\n");
        ReportStopped(AfterReport::kReturn);
      }
      return 1;
  }
}

}  // namespace zenthra
