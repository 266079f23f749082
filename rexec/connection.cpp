#include "rexec/connection.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/net.h"

using namespace common;

namespace rexec {

namespace {

// Errors Linux reports from accept() for a connection that died while it waited in the queue. They say
// nothing about the listening socket, so they must not end the listener.
bool IsDroppedConnection(int e) {
  switch (e) {
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
    case ECONNABORTED:
    case EPROTO:
    case ENETDOWN:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
    case EPERM:
      return true;
    default:
      return false;
  }
}

// The command texts of the processes a table started, for the line that reports their end. The table
// itself keeps only pids; these notes live beside it, one owner thread as for the table.
struct StartNote {
  uint32_t token = 0;
  pid_t pid = -1;
  std::string command;
};
std::unordered_map<const ProcessTable*, std::vector<StartNote>>& StartNotes() {
  static std::unordered_map<const ProcessTable*, std::vector<StartNote>> notes;
  return notes;
}

void LogEnd(const StartNote& note, const siginfo_t& info, LogSink& log, ServingObserver* servings) {
  if (servings != nullptr)
    servings->ProcessEnded(note.token,
                           info.si_code == CLD_EXITED ? ServingEnd::kExited : ServingEnd::kSignalled,
                           info.si_status);
  if (info.si_code == CLD_EXITED) {
    log.Logf(info.si_status == 0 ? Severity::kInfo : Severity::kWarning, "PID:%X ended, exit code %d: %s",
             note.token, info.si_status, note.command.c_str());
    return;
  }
  const char* abbrev = sigabbrev_np(info.si_status);
  const std::string name = abbrev != nullptr ? std::string("SIG") + abbrev : "unknown signal";
  log.Logf(Severity::kWarning, "PID:%X ended by signal %d (%s): %s", note.token, info.si_status, name.c_str(),
           note.command.c_str());
}

// Tells the host's observer, if any, how a serving ended.
void Report(const ServeContext& context, const std::string& peer_ip, int peer_port, ServingEnd end,
            std::string cause, uint32_t token = 0, std::string command = {}) {
  if (context.servings == nullptr) return;
  ServingEvent event;
  event.time = std::chrono::system_clock::now();
  event.peer_ip = peer_ip;
  event.peer_port = peer_port;
  event.command = std::move(command);
  event.token = token;
  event.end = end;
  event.cause = std::move(cause);
  context.servings->Served(event);
}

void Report(const ServeContext& context, const Connection& connection, ServingEnd end, std::string cause,
            uint32_t token = 0, std::string command = {}) {
  Report(context, connection.peer_ip, connection.peer_port, end, std::move(cause), token, std::move(command));
}

// One descriptor held back for a process that has none left (many running children and waiting
// peers): with it a pending connection can still be taken off the queue and closed. Left there, it
// would keep the listening socket readable and the host's loop turning without pause.
int& ReserveFd() {
  static int fd = -1;
  if (fd < 0) fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  return fd;
}

// Asking the kernel who a local peer is takes a descriptor; false when there is none to spare.
bool DescriptorToSpare() {
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno != EMFILE && errno != ENFILE;
  close(fd);
  return true;
}

// Accepts the pending connection on the held-back descriptor and closes it again; false when there
// was no descriptor held back.
bool TurnAwayForWantOfDescriptors(int listen_fd, const ServeContext& context) {
  int& reserve = ReserveFd();
  if (reserve < 0) return false;
  close(reserve);
  reserve = -1;
  std::string peer_ip;
  uint16_t peer_port = 0;
  const int fd = platform::TcpAccept(listen_fd, &peer_ip, &peer_port, nullptr, true);
  if (fd >= 0) {
    context.log->Logf(Severity::kWarning, "Refused connection from %s:%d (no descriptor left)",
                      peer_ip.c_str(), peer_port);
    Report(context, peer_ip, peer_port, ServingEnd::kRefused, "no descriptor left");
    close(fd);
  }
  ReserveFd();
  return true;
}

}  // namespace

void ReapProcesses(ProcessTable& processes, LogSink& log, ServingObserver* servings) {
  auto& all = StartNotes();
  if (auto it = all.find(&processes); it != all.end()) {
    std::vector<StartNote>& notes = it->second;
    for (size_t i = 0; i < notes.size();) {
      const StartNote& note = notes[i];
      // A token the table no longer has was reaped elsewhere (a kill that found it gone), or the
      // note is of an earlier table at the same address: nothing to report.
      bool done = processes.PidOf(note.token) != note.pid;
      if (!done) {
        // WNOWAIT: the end is only looked at here; the table reaps it below and forgets its token.
        siginfo_t info{};
        const int r = waitid(P_PID, static_cast<id_t>(note.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == note.pid) {
          LogEnd(note, info, log, servings);
          done = true;
        } else if (r < 0 && errno == ECHILD) {
          done = true;
        }
      }
      if (done)
        notes.erase(notes.begin() + static_cast<std::ptrdiff_t>(i));
      else
        ++i;
    }
    if (notes.empty()) all.erase(it);
  }
  processes.Reap();
}

uint32_t DestroyProcess(uint32_t token, ProcessTable& processes) {
  return processes.Kill(token) ? 1u : 0u;
}

ExecuteResult Execute(const RexecRequest& request, ProcessTable& processes, LogSink& log,
                      TaggedOutput* output, ServingObserver* servings) {
  ReapProcesses(processes, log, servings);
  switch (request.kind) {
    case RexecRequestKind::kStart: {
      // The pipe's read end sees its end as soon as the child (or, failing the start, we) closes it.
      const int output_fd = output != nullptr ? output->Open(UnitNameOf(request.text)) : -1;
      int error = 0;
      const uint32_t token = processes.Start(request.text, &error, output_fd);
      if (output_fd >= 0) close(output_fd);
      if (token == 0) return ExecuteResult{0, error};
      StartNotes()[&processes].push_back(
          StartNote{token, processes.PidOf(token), ShownCommand(request.text)});
      return ExecuteResult{token, 0};
    }
    case RexecRequestKind::kKill:
      return ExecuteResult{DestroyProcess(request.token, processes), 0};
    case RexecRequestKind::kOther:
      break;
  }
  log.Logf(Severity::kError, "execute wrong flag");
  return ExecuteResult{};
}

uint32_t ExecuteRequest(const RexecRequest& request, ProcessTable& processes, LogSink& log,
                        TaggedOutput* output) {
  return Execute(request, processes, log, output).reply;
}

uint32_t ExecuteRequest(RequestBuffer& buffer, ProcessTable& processes, LogSink& log) {
  buffer.bytes[kMaxRequestBytes] = 0;
  RexecRequest request;
  DecodeRequest(std::span<const uint8_t>(buffer.bytes, kRequestBufferSize), true, &request);
  return ExecuteRequest(request, processes, log);
}

void LoadPeerRules(LogSink& log, AllowList* allow, platform::LocalUserList* local_users) {
  std::vector<std::string> rejected, warnings, unknown_users;
  *allow = AllowList::FromEnvironment(&rejected, &warnings);
  *local_users = platform::LocalUserList::FromEnvironment(kAllowUsersVariable, &unknown_users);
  for (const auto& warning : warnings)
    log.Logf(Severity::kWarning, "%s: %s", kAllowVariable, Printable(warning).c_str());
  for (const auto& entry : rejected)
    log.Logf(Severity::kError, "%s: ignored entry '%s'", kAllowVariable, Printable(entry).c_str());
  for (const auto& entry : unknown_users)
    log.Logf(Severity::kError, "%s: ignored entry '%s' (no such user)", kAllowUsersVariable,
             Printable(entry).c_str());
  log.Logf(Severity::kInfo, "Allowed peers: %s; local users: %s", allow->Describe().c_str(),
           local_users->Describe().c_str());
}

ServeOutcome AcceptConnection(int listen_fd, const ServeContext& context, Connection* out) {
  LogSink& log = *context.log;
  const bool tray = context.kind == ServerKind::kTray;

  std::string peer_ip;
  uint16_t peer_port = 0;
  int e = 0;
  ReserveFd();
  const int fd = platform::TcpAccept(listen_fd, &peer_ip, &peer_port, &e, true);
  if (fd < 0) {
    if (IsDroppedConnection(e)) return ServeOutcome::kNothing;
    // The process's want, not the listener's fault: the peer is turned away and the host listens on.
    if ((e == EMFILE || e == ENFILE) && TurnAwayForWantOfDescriptors(listen_fd, context))
      return ServeOutcome::kRefused;
    if (tray) {
      log.Logf(Severity::kError, "accept() error");
      return ServeOutcome::kNothing;
    }
    log.Logf(Severity::kError, "accept()");
    return ServeOutcome::kAcceptFailed;
  }

  const AllowList loopback_only;
  const AllowList& allow = context.allow != nullptr ? *context.allow : loopback_only;
  in_addr peer{};
  if (inet_pton(AF_INET, peer_ip.c_str(), &peer) != 1 || !allow.Allows(peer)) {
    log.Logf(Severity::kWarning, "Refused connection from %s:%d (not in %s)", peer_ip.c_str(), peer_port,
             kAllowVariable);
    Report(context, peer_ip, peer_port, ServingEnd::kRefused, std::string("not in ") + kAllowVariable);
    close(fd);
    return ServeOutcome::kRefused;
  }

  // TCP says nothing of who connected; for a peer on this host the kernel knows the socket's owner.
  // One that cannot be found (the peer has already closed) is refused too: it could be anyone. So is
  // a peer that may be on this host, when the host's own addresses cannot be read.
  bool host_known = true;
  if (platform::IsHostAddress(peer, &host_known) || !host_known) {
    if (!DescriptorToSpare()) {
      log.Logf(Severity::kWarning, "Refused connection from %s:%d (no descriptor left)", peer_ip.c_str(),
               peer_port);
      Report(context, peer_ip, peer_port, ServingEnd::kRefused, "no descriptor left");
      close(fd);
      return ServeOutcome::kRefused;
    }
    const platform::LocalUserList own_and_root;
    const platform::LocalUserList& users =
        context.local_users != nullptr ? *context.local_users : own_and_root;
    const std::optional<uid_t> owner = platform::LocalPeerUid(fd);
    if (!owner || !users.Allows(*owner)) {
      const std::string who = owner ? "local user " + std::to_string(*owner) : "local peer of unknown user";
      log.Logf(Severity::kWarning, "Refused connection from %s:%d (%s not in %s)", peer_ip.c_str(), peer_port,
               who.c_str(), kAllowUsersVariable);
      Report(context, peer_ip, peer_port, ServingEnd::kRefused, who + " not in " + kAllowUsersVariable);
      close(fd);
      return ServeOutcome::kRefused;
    }
  }

  if (tray) log.Logf(Severity::kInfo, "Accepted connection from %s: %d", peer_ip.c_str(), peer_port);

  *out = Connection{};
  out->fd = fd;
  out->peer_ip = peer_ip;
  out->peer_port = peer_port;
  out->deadline = Connection::Clock::now() + std::chrono::milliseconds(context.request_timeout_ms);
  out->last_byte = Connection::Clock::now();
  return ServeOutcome::kAccepted;
}

namespace {

// Answers and closes: the last steps of serving a connection.
void Reply(Connection& connection, uint32_t result) {
  uint8_t reply[kRexecReplyBytes];
  EncodeReply(result, reply);
  ssize_t sent;
  do {
    sent = send(connection.fd, reply, sizeof reply, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // Bytes beyond the request would make close() reset the connection, and a reset can reach the
  // client before it has read the reply. What has already arrived is read and dropped. Bounded, so a
  // peer that keeps sending cannot keep the server here.
  char rest[4096];
  for (int i = 0; i < 16 && recv(connection.fd, rest, sizeof rest, MSG_DONTWAIT) > 0; ++i) {
  }
  AbandonConnection(connection);
}

// Fills the buffer with the request as it will be served, so it reads as the string it was.
void FillBuffer(RequestBuffer& buffer, const std::vector<uint8_t>& received, size_t length) {
  std::memset(buffer.bytes, 0, sizeof buffer.bytes);
  // An empty request has no bytes to copy (and no storage to copy them from).
  const size_t n = std::min({length, kMaxRequestBytes, received.size()});
  if (n > 0) std::memcpy(buffer.bytes, received.data(), n);
}

// The outcome ends the line and must not be cut off with it: a command too long for the rest of the
// line gives way in its middle, its head (the program) and its tail (project and unit) staying.
std::string FitCommand(const std::string& command, const char* ip, int port) {
  const auto fixed = static_cast<size_t>(std::snprintf(nullptr, 0, "Execution  for %s:%d Success", ip, port));
  const std::string gap = "...";
  if (fixed + command.size() <= kMaxLogLine || fixed + gap.size() >= kMaxLogLine) return command;
  const size_t keep = kMaxLogLine - fixed - gap.size();
  const size_t tail = keep / 2;
  return command.substr(0, keep - tail) + gap + command.substr(command.size() - tail);
}

void ServeRequest(Connection& connection, const RexecRequest& request, const ServeContext& context) {
  LogSink& log = *context.log;
  if (context.kind == ServerKind::kTray) {
    std::string text = ShownCommand(reinterpret_cast<const char*>(connection.buffer.bytes));
    log.Logf(Severity::kInfo, "received %d bytes '%s'", static_cast<int>(connection.received_count),
             text.c_str());
  }

  const ExecuteResult executed = Execute(request, *context.processes, log, context.output, context.servings);
  const uint32_t result = executed.reply;
  const char* ip = connection.peer_ip.c_str();
  const int port = connection.peer_port;
  if (request.kind == RexecRequestKind::kStart) {
    const std::string command = FitCommand(ShownCommand(request.text), ip, port);
    if (result != 0)
      log.Logf(Severity::kInfo, "Execution %s for %s:%d Success", command.c_str(), ip, port);
    else
      log.Logf(Severity::kWarning, "Execution %s for %s:%d Failed", command.c_str(), ip, port);
    std::string cause;
    if (result == 0)
      cause = request.text.empty()  ? "empty command"
              : executed.error != 0 ? std::string("cannot start: ") + std::strerror(executed.error)
                                    : "cannot start";
    Report(context, connection, result != 0 ? ServingEnd::kStarted : ServingEnd::kFailed, std::move(cause),
           result, ShownCommand(request.text));
  } else if (result != 0) {
    log.Logf(Severity::kInfo, "DestroyProcess() for %s:%d completed", ip, port);
    Report(context, connection, ServingEnd::kKilled, {}, request.token);
  } else {
    log.Logf(Severity::kWarning, "DestroyProcess() for %s:%d failed", ip, port);
    Report(context, connection, ServingEnd::kFailed,
           request.kind == RexecRequestKind::kKill ? "no live process of this token"
                                                   : "not a start or kill request",
           request.token);
  }
  Reply(connection, result);
}

// The request did not come whole in time, or its receive failed.
void FailReceive(Connection& connection, int err, const ServeContext& context) {
  LogSink& log = *context.log;
  log.Logf(Severity::kError, "recv() error %d", err);
  if (context.kind == ServerKind::kTray) {
    Report(context, connection, ServingEnd::kFailed,
           err == ETIMEDOUT ? "request not complete in time"
                            : std::string("receive failed: ") + std::strerror(err));
    AbandonConnection(connection);
    return;
  }
  // The service serves what it could not read as the empty request, which is answered with 0.
  connection.received_count = 0;
  std::memset(connection.buffer.bytes, 0, sizeof connection.buffer.bytes);
  ServeRequest(connection, RexecRequest{}, context);
}

}  // namespace

bool ContinueConnection(Connection& connection, const ServeContext& context) {
  if (connection.fd < 0) return true;
  const auto now = Connection::Clock::now();
  const size_t keep = kRexecMaxRequestBytes + 1;
  while (!connection.ended) {
    uint8_t chunk[512];
    const ssize_t n = recv(connection.fd, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
    if (n < 0) {
      FailReceive(connection, errno, context);
      return true;
    }
    if (n == 0) {
      connection.ended = true;
      break;
    }
    connection.received_count += static_cast<size_t>(n);
    connection.last_byte = now;
    const size_t room = keep - std::min(keep, connection.received.size());
    connection.received.insert(connection.received.end(), chunk, chunk + std::min(room, size_t(n)));
    if (connection.received.size() >= keep) break;  // enough to tell: a NUL in time or too long
  }

  const bool quiet = !connection.received.empty() &&
                     now - connection.last_byte >= std::chrono::milliseconds(context.request_quiet_ms);
  RexecRequest request;
  const RexecDecodeStatus status = DecodeRequest(connection.received, connection.ended || quiet, &request);
  switch (status) {
    case RexecDecodeStatus::kComplete: {
      const auto nul = std::find(connection.received.begin(), connection.received.end(), uint8_t{0});
      const size_t length = request.kind == RexecRequestKind::kKill
                                ? kRexecKillRequestBytes
                                : static_cast<size_t>(nul - connection.received.begin());
      FillBuffer(connection.buffer, connection.received, length);
      ServeRequest(connection, request, context);
      return true;
    }
    case RexecDecodeStatus::kTooLong:
      FillBuffer(connection.buffer, connection.received, 0);
      context.log->Logf(Severity::kWarning, "Refused request of more than %d bytes from %s:%d",
                        static_cast<int>(kRexecMaxRequestBytes), connection.peer_ip.c_str(),
                        connection.peer_port);
      Report(context, connection, ServingEnd::kRefused,
             "request of more than " + std::to_string(kRexecMaxRequestBytes) + " bytes");
      Reply(connection, 0);
      return true;
    case RexecDecodeStatus::kNeedMore:
      break;
  }
  if (now >= connection.deadline) {
    FailReceive(connection, ETIMEDOUT, context);
    return true;
  }
  return false;
}

int WaitMs(const Connection& connection, const ServeContext& context) {
  auto until = connection.deadline;
  if (!connection.received.empty())
    until = std::min(until, connection.last_byte + std::chrono::milliseconds(context.request_quiet_ms));
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Connection::Clock::now());
  // Rounded up, so a wake-up never comes a moment before the limit and finds nothing to do.
  return left.count() <= 0 ? 0 : static_cast<int>(left.count()) + 1;
}

void AbandonConnection(Connection& connection) {
  if (connection.fd >= 0) close(connection.fd);
  connection.fd = -1;
}

const Connection* ConnectionToDrop(const std::vector<const Connection*>& open, const std::string& peer_ip) {
  const Connection* oldest = nullptr;
  const Connection* oldest_here = nullptr;
  size_t here = 0;
  for (const Connection* c : open) {
    if (oldest == nullptr || c->deadline < oldest->deadline) oldest = c;
    if (c->peer_ip != peer_ip) continue;
    ++here;
    if (oldest_here == nullptr || c->deadline < oldest_here->deadline) oldest_here = c;
  }
  if (here >= kMaxConnectionsPerAddress) return oldest_here;
  if (open.size() >= kMaxConnections) return oldest;
  return nullptr;
}

void DropConnection(Connection& connection, const ServeContext& context) {
  context.log->Logf(Severity::kWarning,
                    "Refused connection from %s:%d (request unfinished, too many open requests)",
                    connection.peer_ip.c_str(), connection.peer_port);
  Report(context, connection, ServingEnd::kRefused, "request unfinished, too many open requests");
  if (context.kind == ServerKind::kTray)
    AbandonConnection(connection);
  else
    Reply(connection, 0);
}

ServeOutcome ServeConnection(int listen_fd, RequestBuffer& buffer, const ServeContext& context) {
  Connection connection;
  const ServeOutcome outcome = AcceptConnection(listen_fd, context, &connection);
  if (outcome != ServeOutcome::kAccepted) return outcome;
  // Bounded: every turn either reads, or waits for input or the next limit, which ends it.
  while (!ContinueConnection(connection, context)) {
    pollfd p{connection.fd, POLLIN, 0};
    poll(&p, 1, WaitMs(connection, context));
  }
  buffer = connection.buffer;
  return ServeOutcome::kServed;
}

}  // namespace rexec
