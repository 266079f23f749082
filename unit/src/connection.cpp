// A unit's connection: the exchange machinery every call is made of (reads, waits, owed answers,
// console commands and the reports that park the unit).
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>

#include "common/protocol.h"
#include "platform/net.h"
#include "unit/src/unit_impl.h"

using namespace common;

namespace zenthra {

Unit::Impl::Impl()
    : msg_(std::make_unique<common::Message>()),
      in_(std::make_unique<Input>()),
      load_(std::make_unique<platform::LoadCheck>()) {}

Unit::Impl::~Impl() {
  Close();
}

void Unit::Impl::Close() {
  // An answer left unread would make the close a reset, which can cost the server what the unit
  // sent last.
  if (fd_ >= 0) AwaitOwedAnswers();
  platform::CloseSocket(fd_);
  if (broken_ == Status::kOk) broken_ = Status::kClosed;
}

Status Unit::Impl::Fail(Status status) {
  platform::CloseSocket(fd_);
  if (broken_ == Status::kOk || broken_ == Status::kClosed) broken_ = status;
  return status;
}

Status Unit::Impl::Usable(bool exchanging) const {
  if (fd_ < 0) {
    if (broken_ == Status::kClosed || broken_ == Status::kOk) return Status::kClosed;
    return Status::kConnectionLost;
  }
  if (exchanging && bye_) return Status::kBye;
  if (exchanging && stopped_) return Status::kStopped;
  return Status::kOk;
}

Status Unit::Impl::Exchange(uint16_t code, uint16_t flags, uint16_t src, uint16_t dst, const void* payload,
                            size_t len, common::Message* reply) {
  if (fd_ < 0) return Usable(false);
  if (!MsgSend(fd_, code, flags, src, dst, payload, static_cast<uint16_t>(len)))
    return Fail(Status::kConnectionLost);
  return AwaitReply(reply);
}

// While the server's messages come sooner than a sleeping process wakes, a wait for the next one
// looks for it without sleeping first (waits::LookFirst), and stops looking while its looks find
// nothing: a unit whose messages come slowly, or a busy server, costs no processor time. Nor does a
// machine with more tasks ready to run than processors, where the look would take the processor the
// server or the peer needs. Parked waits (a packet from another unit, a barrier's release, a
// command) look as replies do, with a back-off of their own, so a park that lasts long does not
// make the quick replies sleep.
void Unit::Impl::LookBeforeReceive(bool parked) {
  if (!waits::LookFirst(fd_, spin_us_, *load_, parked ? &park_backoff_ : &reply_backoff_)) return;
  (parked ? waits::found().parked : waits::found().replies).fetch_add(1, std::memory_order_relaxed);
}

Status Unit::Impl::Read(common::Message* out, int timeout_ms) {
  Input& in = *in_;
  for (;;) {
    if (in.used >= kHeaderSize) {
      std::memcpy(&out->header, in.bytes, kHeaderSize);
      if (out->header.len > kMaxPayload) return Fail(Status::kProtocolError);
      const size_t size = WireSize(out->header.len);
      if (in.used >= size) {
        std::memcpy(out->payload, in.bytes + kHeaderSize, out->header.len + kTrailerSize);
        in.used -= size;
        if (in.used > 0) std::memmove(in.bytes, in.bytes + size, in.used);
        return Status::kOk;
      }
    }
    LookBeforeReceive(timeout_ms < 0);
    ssize_t r = recv(fd_, in.bytes + in.used, sizeof in.bytes - in.used, 0);
    if (r > 0) {
      in.used += static_cast<size_t>(r);
      continue;
    }
    if (r == 0) return Fail(Status::kConnectionLost);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (timeout_ms < 0) continue;
      return Fail(Status::kTimeout);
    }
    return Fail(Status::kConnectionLost);
  }
}

// The server's BYE and KEY are never replies, and neither is a console command (a command comes
// in its own turn, after a MSG_WAIT): the server can still deliver one to a unit it believes waits,
// so all three are kept for later and the wait goes on for the real reply.
bool Unit::Impl::KeptForLater(const common::Message& m) {
  const PacketHeader& h = m.header;
  if (h.code == MSG_BYE) {
    bye_ = true;
    return true;
  }
  if (h.code == MSG_KEY) {
    keys_.push_back(m.PayloadAs<int32_t>(0));
    return true;
  }
  if (IsCommand(h.code) && project_id_ != 0 && h.src == project_id_) {
    commands_.push_back(h.code);
    return true;
  }
  return false;
}

// The answers to reports sent earlier without waiting come before any other reply.
Status Unit::Impl::TakeOwedAnswer(const common::Message& m) {
  if (m.header.code != MSG_ACK) return Fail(Status::kProtocolError);
  --owed_acks_;
  return Status::kOk;
}

Status Unit::Impl::AwaitReply(common::Message* reply) {
  for (;;) {
    if (Status s = Read(reply, options_.reply_timeout_ms); s != Status::kOk) return s;
    if (KeptForLater(*reply)) continue;
    if (owed_acks_ == 0) return Status::kOk;
    if (Status s = TakeOwedAnswer(*reply); s != Status::kOk) return s;
  }
}

Status Unit::Impl::AwaitOwedAnswers() {
  while (owed_acks_ > 0) {
    if (Status s = Read(msg_.get(), options_.reply_timeout_ms); s != Status::kOk) return s;
    if (KeptForLater(*msg_)) continue;
    if (Status s = TakeOwedAnswer(*msg_); s != Status::kOk) return s;
  }
  return Status::kOk;
}

// Parked: the next message comes when the server has something for the unit, however long that is.
Status Unit::Impl::AwaitParked(common::Message* next, bool stop_on_key, bool* got_key) {
  for (;;) {
    if (Status s = Read(next, -1); s != Status::kOk) return s;
    if (next->header.code == MSG_BYE) {
      bye_ = true;
      return Status::kBye;
    }
    if (next->header.code == MSG_KEY) {
      keys_.push_back(next->PayloadAs<int32_t>(0));
      if (stop_on_key) {
        *got_key = true;
        return Status::kOk;
      }
      continue;
    }
    return Status::kOk;
  }
}

// The server reads one message after its MSG_WAIT and throws it away.
Status Unit::Impl::AnswerWait() {
  if (!MsgSend(fd_, MSG_ACK, 0, address_, QS_ADDRESS, nullptr, 0)) return Fail(Status::kConnectionLost);
  return Status::kOk;
}

// A report that parks the unit: the server answers MSG_WAIT, then reads one message after it and
// throws it away. That answer is known before the MSG_WAIT comes, so it leaves with the report in one
// send: the server, reading its stream in order, parks the unit in the same turn, and a barrier the
// report completes is released without waiting for another message from the unit.
Status Unit::Impl::ReportParking(uint16_t code) {
  common::Message& m = *msg_;
  if (fd_ < 0) return Usable(false);
  std::vector<uint8_t> out;
  AppendMessage(&out, code, 0, address_, QS_ADDRESS, nullptr, 0);
  AppendMessage(&out, MSG_ACK, 0, address_, QS_ADDRESS, nullptr, 0);
  if (!SendWhole(fd_, out.data(), out.size())) return Fail(Status::kConnectionLost);
  if (Status s = AwaitReply(&m); s != Status::kOk) return s;
  if (m.header.code != MSG_WAIT) return Fail(Status::kProtocolError);
  return Status::kOk;
}

Status Unit::Impl::RunningRaw() {
  common::Message& m = *msg_;
  Status s = Exchange(MSG_UNIT_RUNNING, 0, address_, QS_ADDRESS, nullptr, 0, &m);
  if (s != Status::kOk) return s;
  if (m.header.code != MSG_ACK) return Fail(Status::kProtocolError);
  return Status::kOk;
}

// The same report after a barrier's release, without waiting for its ACK: every member goes on at
// once, and the ACK is taken before the next reply the unit waits for, whatever it is (a Close
// waits for it too).
Status Unit::Impl::RunningAfterBarrier() {
  if (fd_ < 0) return Usable(false);
  if (!MsgSend(fd_, MSG_UNIT_RUNNING, 0, address_, QS_ADDRESS, nullptr, 0))
    return Fail(Status::kConnectionLost);
  ++owed_acks_;
  return Status::kOk;
}

Status Unit::Impl::Stop() {
  Status s = ReportParking(MSG_UNIT_STOPPED);
  if (s != Status::kOk) return s;
  stopped_ = true;
  commands_.clear();
  return Status::kStopped;
}

// Parked as PAUSED until RUN; a second PAUSE re-reports, since each delivery ends the server's park.
Status Unit::Impl::Paused() {
  common::Message& m = *msg_;
  for (;;) {
    Status s = ReportParking(MSG_UNIT_PAUSED);
    if (s != Status::kOk) return s;
    s = AwaitParked(&m, false, nullptr);
    if (s != Status::kOk) return s;
    switch (m.header.code) {
      case MSG_RUN:
        return RunningRaw();
      case MSG_PAUSE:
        continue;
      case MSG_STOP:
        return Stop();
      default:
        return Fail(Status::kProtocolError);
    }
  }
}

Status Unit::Impl::OnCommand(uint16_t code) {
  switch (code) {
    case MSG_RUN:
      return RunningRaw();
    case MSG_PAUSE:
      return Paused();
    case MSG_STOP:
      return Stop();
    default:
      return Status::kOk;
  }
}

Status Unit::Impl::DrainCommands() {
  while (!commands_.empty()) {
    uint16_t code = commands_.front();
    commands_.pop_front();
    if (stopped_ || completed_) continue;
    if (Status s = OnCommand(code); s != Status::kOk) return s;
  }
  return Status::kOk;
}

// Every public call ends here: commands that came during its exchanges are acted on, and a BYE or
// STOP overrides the call's own result.
Status Unit::Impl::AfterExchange(Status status) {
  if (fd_ < 0) return status;
  if (Status s = DrainCommands(); s != Status::kOk) return s;
  if (bye_) return Status::kBye;
  if (stopped_) return Status::kStopped;
  return status;
}

}  // namespace zenthra
