// The unit library's face: the texts of its results, the arguments, the registration, and each
// call handed to the connection (unit_impl.h).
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
#include "unit/src/unit_impl.h"

using namespace common;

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

namespace {

constexpr size_t kMaxProjectName = 20;
constexpr size_t kMaxUnitName = 19;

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

Unit::Unit(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Unit::~Unit() = default;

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
  if (!platform::ResolveHost(args.server, &address, &err)) return Status::kBadArguments;
  // A server whose table is full closes a new connection before it answers (or answers that no
  // connection is left): units started all at once take the free slot in turn, so such a
  // registration is tried again, a bounded number of times, after a short wait that differs
  // between programs so that they do not come back together.
  std::minstd_rand spread(static_cast<unsigned>(getpid()) ^ static_cast<unsigned>(time(nullptr)));
  int unanswered = 0;
  for (int attempt = 1;; ++attempt) {
    bool turned_away = false;
    std::unique_ptr<Impl> impl;
    Status s = Impl::RegisterOnce(args, address, &impl, options, &turned_away);
    if (impl != nullptr) unit->reset(new Unit(std::move(impl)));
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

Status Unit::Impl::RegisterOnce(const UnitArgs& args, const in_addr& address, std::unique_ptr<Impl>* impl,
                                const Options& options, bool* turned_away) {
  int err = 0;
  int fd = platform::TcpConnect(address, args.port, options.connect_timeout_ms, &err);
  if (fd < 0) return Status::kConnectFailed;

  // Every receive waits at most the reply bound, so a reply wait is one blocking receive; a wait
  // without bound simply receives again.
  timeval bound{options.reply_timeout_ms / 1000, (options.reply_timeout_ms % 1000) * 1000};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
  auto u = std::make_unique<Impl>();
  u->fd_ = fd;
  u->options_ = options;
  u->spin_us_ = waits::SpinFor(options);
  u->name_ = args.unit;
  u->project_ = args.project;
  common::Message& m = *u->msg_;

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
  *impl = std::move(u);
  return Status::kOk;
}

// ---- the calls, each made by the connection ----

uint16_t Unit::address() const {
  return impl_->address_;
}
int Unit::spin_us() const {
  return impl_->spin_us_;
}
uint16_t Unit::project_id() const {
  return impl_->project_id_;
}
const std::string& Unit::name() const {
  return impl_->name_;
}
const std::string& Unit::project() const {
  return impl_->project_;
}
bool Unit::stopped() const {
  return impl_->stopped_;
}
bool Unit::bye_received() const {
  return impl_->bye_;
}

Status Unit::Send(uint16_t dst, const void* data, size_t len, uint16_t flags, StoreResult* why) {
  return impl_->Send(dst, data, len, flags, why);
}
Status Unit::Broadcast(const void* data, size_t len, StoreResult* why) {
  return impl_->Broadcast(data, len, why);
}
Status Unit::Receive(uint16_t from, Packet* packet, Wait wait) {
  return impl_->Receive(from, packet, wait);
}
Status Unit::Poll() {
  return impl_->Poll();
}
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
  return impl_->Write(text);
}
Status Unit::ReportRunning() {
  return impl_->ReportRunning();
}
Status Unit::ReportPaused() {
  return impl_->ReportPaused();
}
Status Unit::ReportStopped(AfterReport after) {
  return impl_->ReportStopped(after);
}
Status Unit::Complete(AfterReport after) {
  return impl_->Complete(after);
}
Status Unit::WaitForEnd() {
  return impl_->WaitForEnd();
}
Status Unit::BarrierAnnounce(std::string_view name, std::span<const uint16_t> members) {
  return impl_->BarrierAnnounce(name, members);
}
Status Unit::BarrierArrive() {
  return impl_->BarrierArrive();
}
Status Unit::BarrierLeave() {
  return impl_->BarrierLeave();
}
Status Unit::Barrier(std::string_view name, std::span<const uint16_t> members) {
  return impl_->Barrier(name, members);
}
Status Unit::ReadKey(int* key) {
  return impl_->ReadKey(key);
}
Status Unit::ReadLine(std::string* line, size_t max_len) {
  return impl_->ReadLine(line, max_len);
}
int Unit::Finish(Status last) {
  return impl_->Finish(last);
}
void Unit::Close() {
  impl_->Close();
}

}  // namespace zenthra
