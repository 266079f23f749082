// The unit library: registration, packets, barriers, screen text, state reports and keys, spoken
// to the queue server in strict request/reply turn.
#include "zenthra/unit.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "common/framing.h"
#include "common/protocol.h"
#include "platform/net.h"
#include "platform/spin_wait.h"
#include "unit/src/wait_spin.h"

namespace zenthra {

static_assert(kMaxPacketData == kMaxPayload);
static_assert(kAnySource == ANY_SOURCE);
static_assert(kReplace == PKT_REPLACE);
static_assert(static_cast<int32_t>(StoreResult::kNoRoom) == PKT_NO_ROOM);
static_assert(static_cast<int32_t>(StoreResult::kNoReceiver) == PKT_NO_RECEIVER);
static_assert(static_cast<int32_t>(StoreResult::kNoStore) == PKT_NO_STORE);
static_assert(static_cast<int32_t>(StoreResult::kBadSource) == PKT_BAD_SOURCE);
static_assert(static_cast<int32_t>(StoreResult::kTooLarge) == PKT_TOO_LARGE);
// A healthy server holds a reply back while it waits, up to its own bound, for each console's
// answer to a notification; the unit allows for a few of those before it counts the server silent.
static_assert(Options{}.reply_timeout_ms == 5 * kPeerTimeoutMs);
static_assert(Options{}.connect_timeout_ms == kPeerTimeoutMs);

struct Unit::Message : ::Message {};

// What one receive brought and is not read yet: a message, sometimes the start of the next.
struct Unit::Input {
  uint8_t bytes[2 * kMaxMessageSize];
  size_t used = 0;
};

namespace {

constexpr size_t kMaxProjectName = 20;
constexpr size_t kMaxUnitName = 19;

bool IsCommand(uint16_t code) {
  return code == MSG_RUN || code == MSG_PAUSE || code == MSG_STOP;
}

// A text with its zero byte, as the server takes names and screen text.
std::vector<char> WithZero(std::string_view text) {
  std::vector<char> out(text.begin(), text.end());
  out.push_back('\0');
  return out;
}

}  // namespace

const char* StatusText(Status status) {
  switch (status) {
    case Status::kOk:
      return "ok";
    case Status::kNoPacket:
      return "no packet is waiting";
    case Status::kNotStored:
      return "the queue server did not store the packet";
    case Status::kRefused:
      return "refused by the queue server";
    case Status::kBadArguments:
      return "bad arguments: the last four must be the queue server's address, its port, the project "
             "name and the unit name";
    case Status::kConnectFailed:
      return "cannot connect to the queue server";
    case Status::kConnectionLost:
      return "the connection to the queue server is lost";
    case Status::kTimeout:
      return "the queue server did not answer in time";
    case Status::kProtocolError:
      return "the queue server sent an unexpected message";
    case Status::kTooLarge:
      return "too large for one message";
    case Status::kStopped:
      return "stopped by the console";
    case Status::kBye:
      return "ended by the console";
    case Status::kClosed:
      return "the unit's connection is closed";
    case Status::kNotAllowed:
      return "refused by the queue server (not in its ZENTHRA_QS_ALLOW?)";
  }
  return "unknown status";
}

const char* StoreResultText(StoreResult result) {
  switch (result) {
    case StoreResult::kStored:
      return "stored";
    case StoreResult::kNoRoom:
      return "the receiver's store is full";
    case StoreResult::kNoReceiver:
      return "no unit has that address";
    case StoreResult::kNoStore:
      return "that address is not a unit";
    case StoreResult::kBadSource:
      return "the sender was not accepted";
    case StoreResult::kTooLarge:
      return "too large for a store";
  }
  return "not stored";
}

Status ParseUnitArgs(int argc, const char* const* argv, UnitArgs* out) {
  if (argc < 5 || argv == nullptr) return Status::kBadArguments;
  const char* port_text = argv[argc - 3];
  char* end = nullptr;
  errno = 0;
  long port = std::strtol(port_text, &end, 10);
  if (errno != 0 || end == port_text || *end != '\0' || port < 1 || port > 65535)
    return Status::kBadArguments;
  std::string_view server = argv[argc - 4], project = argv[argc - 2], unit = argv[argc - 1];
  if (server.empty() || project.empty() || unit.empty()) return Status::kBadArguments;
  if (project.size() > kMaxProjectName || unit.size() > kMaxUnitName) return Status::kBadArguments;
  out->server = server;
  out->port = static_cast<uint16_t>(port);
  out->project = project;
  out->unit = unit;
  out->own_argc = argc - 4;
  return Status::kOk;
}

Unit::Unit() : msg_(std::make_unique<Message>()), in_(std::make_unique<Input>()) {}

Unit::~Unit() {
  Close();
}

void Unit::Close() {
  // An answer left unread would make the close a reset, which can cost the server what the unit
  // sent last.
  if (fd_ >= 0) AwaitOwedAnswers();
  net::CloseSocket(fd_);
  if (broken_ == Status::kOk) broken_ = Status::kClosed;
}

// How often a registration that found the server's table full is tried: with waits of up to
// 200 ms that is several seconds, enough for every unit of a full table to find its slot.
constexpr int kRegisterTries = 40;
// A server that closes the connection before it answers anything either has its table full or
// does not allow this host; the first passes within a few tries, the second never does. The waits
// between such tries double, so the few tries still span seconds: a full table of units started at
// once, on a loaded machine, takes its newcomers through one free slot in turn.
constexpr int kUnansweredTries = 8;
constexpr int kUnansweredFirstWaitMs = 50;
constexpr int kUnansweredLongestWaitMs = 800;

Status Unit::Register(int argc, const char* const* argv, std::unique_ptr<Unit>* unit,
                      const Options& options) {
  UnitArgs args;
  if (Status s = ParseUnitArgs(argc, argv, &args); s != Status::kOk) return s;
  return Register(args, unit, options);
}

Status Unit::Register(const UnitArgs& args, std::unique_ptr<Unit>* unit, const Options& options) {
  unit->reset();
  if (args.project.empty() || args.unit.empty() || args.project.size() > kMaxProjectName ||
      args.unit.size() > kMaxUnitName || args.port == 0)
    return Status::kBadArguments;
  in_addr address{};
  int err = 0;
  if (!net::ResolveHost(args.server, &address, &err)) return Status::kBadArguments;
  // A server whose table is full closes a new connection before it answers (or answers that no
  // connection is left): units started all at once take the free slot in turn, so such a
  // registration is tried again, a bounded number of times, after a short wait that differs
  // between programs so that they do not come back together.
  std::minstd_rand spread(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
  int unanswered = 0;
  for (int attempt = 1;; ++attempt) {
    bool turned_away = false;
    Status s = RegisterOnce(args, address, unit, options, &turned_away);
    // Closed before any answer: the first step got no reply at all.
    unanswered = turned_away && s == Status::kConnectionLost ? unanswered + 1 : 0;
    if (unanswered == kUnansweredTries) return Status::kNotAllowed;
    if (!turned_away || attempt == kRegisterTries) return s;
    const int wait_ms =
        unanswered > 0
            ? std::min(kUnansweredFirstWaitMs << std::min(unanswered - 1, 5), kUnansweredLongestWaitMs) +
                  static_cast<int>(spread() % static_cast<unsigned>(kUnansweredFirstWaitMs))
            : 20 + static_cast<int>(spread() % static_cast<unsigned>(20 * (attempt < 10 ? attempt : 10)));
    usleep(static_cast<useconds_t>(wait_ms) * 1000);
  }
}

Status Unit::RegisterOnce(const UnitArgs& args, const in_addr& address, std::unique_ptr<Unit>* unit,
                          const Options& options, bool* turned_away) {
  int err = 0;
  int fd = net::TcpConnect(address, args.port, options.connect_timeout_ms, &err);
  if (fd < 0) return Status::kConnectFailed;

  // Every receive waits at most the reply bound, so a reply wait is one blocking receive; a wait
  // without bound simply receives again.
  timeval bound{options.reply_timeout_ms / 1000, (options.reply_timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  std::unique_ptr<Unit> u(new Unit());
  u->fd_ = fd;
  u->options_ = options;
  u->spin_us_ = waits::SpinFor(options);
  u->load_ = std::make_unique<spin::LoadCheck>();
  u->reply_backoff_ = std::make_unique<waits::Backoff>();
  u->park_backoff_ = std::make_unique<waits::Backoff>();
  u->name_ = args.unit;
  u->project_ = args.project;
  Message& m = *u->msg_;

  auto project = WithZero(args.project);
  Status s = u->Exchange(MSG_UNIT_REGISTER, 0, 0, QS_ADDRESS, project.data(), project.size(), &m);
  *turned_away = s == Status::kConnectionLost || (s == Status::kOk && m.header.code == MSG_NO_CONNECTIONS);
  if (s != Status::kOk) return s;
  if (m.header.code == MSG_NO_CONNECTIONS) return Status::kRefused;
  if (m.header.code == MSG_UNIT_REFUSED) return Status::kRefused;
  if (m.header.code != MSG_UNIT_PROID || UnitIdOf(m.header.dst) != 0 || m.header.dst == 0)
    return Status::kProtocolError;
  u->project_id_ = m.header.dst;

  // The second step's code is not looked at by the server; its src carries the PROID just given.
  auto name = WithZero(args.unit);
  s = u->Exchange(MSG_UNIT_REGISTER, 0, u->project_id_, QS_ADDRESS, name.data(), name.size(), &m);
  if (s != Status::kOk) return s;
  if (m.header.code == MSG_UNIT_REFUSED) return Status::kRefused;
  if (m.header.code != MSG_UNIT_ACCEPTED || ProjectOf(m.header.dst) != u->project_id_ ||
      UnitIdOf(m.header.dst) == 0)
    return Status::kProtocolError;
  u->address_ = m.header.dst;
  *unit = std::move(u);
  return Status::kOk;
}

// ---- the exchange machinery ----

Status Unit::Fail(Status status) {
  net::CloseSocket(fd_);
  if (broken_ == Status::kOk || broken_ == Status::kClosed) broken_ = status;
  return status;
}

Status Unit::Usable(bool exchanging) const {
  if (fd_ < 0) {
    if (broken_ == Status::kClosed || broken_ == Status::kOk) return Status::kClosed;
    return Status::kConnectionLost;
  }
  if (exchanging && bye_) return Status::kBye;
  if (exchanging && stopped_) return Status::kStopped;
  return Status::kOk;
}

Status Unit::Exchange(uint16_t code, uint16_t flags, uint16_t src, uint16_t dst, const void* payload,
                      size_t len, Message* reply) {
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
void Unit::LookBeforeReceive(bool parked) {
  if (!waits::LookFirst(fd_, spin_us_, *load_, parked ? park_backoff_.get() : reply_backoff_.get())) return;
  (parked ? waits::found().parked : waits::found().replies).fetch_add(1, std::memory_order_relaxed);
}

Status Unit::Read(Message* out, int timeout_ms) {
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
bool Unit::KeptForLater(const Message& m) {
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
Status Unit::TakeOwedAnswer(const Message& m) {
  if (m.header.code != MSG_ACK) return Fail(Status::kProtocolError);
  --owed_acks_;
  return Status::kOk;
}

Status Unit::AwaitReply(Message* reply) {
  for (;;) {
    if (Status s = Read(reply, options_.reply_timeout_ms); s != Status::kOk) return s;
    if (KeptForLater(*reply)) continue;
    if (owed_acks_ == 0) return Status::kOk;
    if (Status s = TakeOwedAnswer(*reply); s != Status::kOk) return s;
  }
}

Status Unit::AwaitOwedAnswers() {
  while (owed_acks_ > 0) {
    if (Status s = Read(msg_.get(), options_.reply_timeout_ms); s != Status::kOk) return s;
    if (KeptForLater(*msg_)) continue;
    if (Status s = TakeOwedAnswer(*msg_); s != Status::kOk) return s;
  }
  return Status::kOk;
}

// Parked: the next message comes when the server has something for the unit, however long that is.
Status Unit::AwaitParked(Message* next, bool stop_on_key, bool* got_key) {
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
Status Unit::AnswerWait() {
  if (!MsgSend(fd_, MSG_ACK, 0, address_, QS_ADDRESS, nullptr, 0)) return Fail(Status::kConnectionLost);
  return Status::kOk;
}

// A report that parks the unit: the server answers MSG_WAIT, then reads one message after it and
// throws it away. That answer is known before the MSG_WAIT comes, so it leaves with the report in one
// send: the server, reading its stream in order, parks the unit in the same turn, and a barrier the
// report completes is released without waiting for another message from the unit.
Status Unit::ReportParking(uint16_t code) {
  Message& m = *msg_;
  if (fd_ < 0) return Usable(false);
  std::vector<uint8_t> out;
  AppendMessage(&out, code, 0, address_, QS_ADDRESS, nullptr, 0);
  AppendMessage(&out, MSG_ACK, 0, address_, QS_ADDRESS, nullptr, 0);
  if (!SendWhole(fd_, out.data(), out.size())) return Fail(Status::kConnectionLost);
  if (Status s = AwaitReply(&m); s != Status::kOk) return s;
  if (m.header.code != MSG_WAIT) return Fail(Status::kProtocolError);
  return Status::kOk;
}

Status Unit::RunningRaw() {
  Message& m = *msg_;
  Status s = Exchange(MSG_UNIT_RUNNING, 0, address_, QS_ADDRESS, nullptr, 0, &m);
  if (s != Status::kOk) return s;
  if (m.header.code != MSG_ACK) return Fail(Status::kProtocolError);
  return Status::kOk;
}

// The same report after a barrier's release, without waiting for its ACK: every member goes on at
// once, and the ACK is taken before the next reply the unit waits for, whatever it is (a Close
// waits for it too).
Status Unit::RunningAfterBarrier() {
  if (fd_ < 0) return Usable(false);
  if (!MsgSend(fd_, MSG_UNIT_RUNNING, 0, address_, QS_ADDRESS, nullptr, 0))
    return Fail(Status::kConnectionLost);
  ++owed_acks_;
  return Status::kOk;
}

Status Unit::Stop() {
  Status s = ReportParking(MSG_UNIT_STOPPED);
  if (s != Status::kOk) return s;
  stopped_ = true;
  commands_.clear();
  return Status::kStopped;
}

// Parked as PAUSED until RUN; a second PAUSE re-reports, since each delivery ends the server's park.
Status Unit::Paused() {
  Message& m = *msg_;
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

Status Unit::OnCommand(uint16_t code) {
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

Status Unit::DrainCommands() {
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
Status Unit::AfterExchange(Status status) {
  if (fd_ < 0) return status;
  if (Status s = DrainCommands(); s != Status::kOk) return s;
  if (bye_) return Status::kBye;
  if (stopped_) return Status::kStopped;
  return status;
}

// ---- packets ----

Status Unit::SendData(uint16_t code, uint16_t dst, const void* data, size_t len, uint16_t flags,
                      StoreResult* why) {
  if (Status s = Usable(true); s != Status::kOk) return s;
  if (len > kMaxPacketData) return Status::kTooLarge;
  if (len > 0 && data == nullptr) return Status::kBadArguments;
  Message& m = *msg_;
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

Status Unit::Send(uint16_t dst, const void* data, size_t len, uint16_t flags, StoreResult* why) {
  return SendData(MSG_PACKET, dst, data, len, flags & kReplace, why);
}

Status Unit::Broadcast(const void* data, size_t len, StoreResult* why) {
  return SendData(MSG_BROADCAST, QS_ADDRESS, data, len, 0, why);
}

Status Unit::Receive(uint16_t from, Packet* packet, Wait wait) {
  if (Status s = Usable(true); s != Status::kOk) return s;
  Message& m = *msg_;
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
Status Unit::Poll() {
  if (Status s = Usable(true); s != Status::kOk) return s;
  Message& m = *msg_;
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

Status Unit::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  int n = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  if (n < 0) {
    va_end(again);
    return Status::kBadArguments;
  }
  std::string text(static_cast<size_t>(n) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  text.resize(static_cast<size_t>(n));
  return Write(text);
}

Status Unit::Write(std::string_view text) {
  if (Status s = Usable(false); s != Status::kOk) return s;
  if (auto zero = text.find('\0'); zero != std::string_view::npos) text = text.substr(0, zero);
  Message& m = *msg_;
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

Status Unit::ReportRunning() {
  if (Status s = Usable(true); s != Status::kOk) return s;
  return AfterExchange(RunningRaw());
}

Status Unit::ReportPaused() {
  if (Status s = Usable(true); s != Status::kOk) return s;
  return AfterExchange(Paused());
}

Status Unit::ReportStopped(AfterReport after) {
  if (Status s = Usable(false); s != Status::kOk) return s;
  if (bye_) return Status::kBye;
  if (!stopped_) {
    Status s = Stop();
    if (s != Status::kStopped) return s;
  }
  return after == AfterReport::kWaitForEnd ? WaitForEnd() : Status::kOk;
}

Status Unit::Complete(AfterReport after) {
  if (Status s = Usable(true); s != Status::kOk) return s;
  Status s = ReportParking(MSG_UNIT_COMPLETED);
  if (s != Status::kOk) return s;
  completed_ = true;
  commands_.clear();
  return after == AfterReport::kWaitForEnd ? WaitForEnd() : Status::kOk;
}

Status Unit::WaitForEnd() {
  if (bye_) return Status::kOk;
  if (fd_ < 0) return broken_ == Status::kConnectionLost ? Status::kOk : Usable(false);
  Message& m = *msg_;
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

Status Unit::BarrierAnnounce(std::string_view name, std::span<const uint16_t> members) {
  if (Status s = Usable(true); s != Status::kOk) return s;
  if (name.size() > kMaxBarrierName || members.size() > 255) return Status::kTooLarge;
  if (name.empty()) return Status::kBadArguments;
  Message& m = *msg_;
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

Status Unit::BarrierArrive() {
  if (Status s = Usable(true); s != Status::kOk) return s;
  Message& m = *msg_;
  for (;;) {
    Status s;
    { s = ReportParking(MSG_UNIT_AT_BARRIER); }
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

Status Unit::BarrierLeave() {
  if (Status s = Usable(true); s != Status::kOk) return s;
  Message& m = *msg_;
  Status s = Exchange(MSG_BARRIER_EXIT, 0, address_, QS_ADDRESS, nullptr, 0, &m);
  if (s != Status::kOk) return s;
  if (m.header.code != MSG_ACK) return Fail(Status::kProtocolError);
  return AfterExchange(Status::kOk);
}

Status Unit::Barrier(std::string_view name, std::span<const uint16_t> members) {
  Status s = BarrierAnnounce(name, members);
  if (s != Status::kOk) return s;
  return BarrierArrive();
}

// ---- keyboard ----

// The next key: one kept from earlier, else one typed while parked in SCANF. *parked tells whether
// the server has the unit parked in SCANF right now.
Status Unit::NextKey(int* key, bool* parked) {
  Message& m = *msg_;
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

Status Unit::ReadKey(int* key) {
  if (Status s = Usable(true); s != Status::kOk) return s;
  bool parked = false;
  Status s = NextKey(key, &parked);
  if (s != Status::kOk) return s;
  return AfterExchange(parked ? RunningRaw() : Status::kOk);
}

Status Unit::ReadLine(std::string* line, size_t max_len) {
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

int Unit::Finish(Status last) {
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
        Print("error: %s\n", StatusText(last));
        ReportStopped(AfterReport::kReturn);
      }
      return 1;
  }
}

}  // namespace zenthra
