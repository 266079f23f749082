#include "rexec/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/net.h"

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

// Waits for the request bytes at most timeout_ms, then takes one receive as the whole request.
// Returns the byte count, or -1 with *err set (ETIMEDOUT when the peer stayed silent).
ssize_t ReceiveRequest(int fd, RequestBuffer& buffer, int timeout_ms, int* err) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = poll(&p, 1, timeout_ms);
  } while (ready < 0 && errno == EINTR);
  if (ready == 0) {
    *err = ETIMEDOUT;
    return -1;
  }
  if (ready < 0) {
    *err = errno;
    return -1;
  }
  ssize_t n;
  do {
    n = recv(fd, buffer.bytes, kMaxRequestBytes, 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) *err = errno;
  return n;
}

// The command texts of the processes a table started, for the line that reports their end. The table
// itself keeps only pids; these notes live beside it, one owner thread as for the table.
struct StartNote {
  uint32_t token = 0;
  pid_t pid = -1;
  std::string command;
};
std::unordered_map<const platform::ProcessTable*, std::vector<StartNote>>& StartNotes() {
  static std::unordered_map<const platform::ProcessTable*, std::vector<StartNote>> notes;
  return notes;
}

void LogEnd(const StartNote& note, const siginfo_t& info, LogSink& log) {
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

}  // namespace

void ReapProcesses(platform::ProcessTable& processes, LogSink& log) {
  auto& all = StartNotes();
  if (auto it = all.find(&processes); it != all.end()) {
    std::vector<StartNote>& notes = it->second;
    for (size_t i = 0; i < notes.size();) {
      const StartNote& note = notes[i];
      // A token the table no longer has was reaped elsewhere (a kill that found it gone), or the
      // note is of an earlier table at the same address: nothing to report.
      bool done = processes.PidOf(note.token) != note.pid;
      if (!done) {
        // WNOWAIT: the table reaps it below, as it always has.
        siginfo_t info{};
        const int r = waitid(P_PID, static_cast<id_t>(note.pid), &info, WEXITED | WNOHANG | WNOWAIT);
        if (r == 0 && info.si_pid == note.pid) {
          LogEnd(note, info, log);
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

void EncodeReply(uint32_t value, uint8_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t DecodeToken(const uint8_t in[4]) {
  return uint32_t{in[0]} | uint32_t{in[1]} << 8 | uint32_t{in[2]} << 16 | uint32_t{in[3]} << 24;
}

uint32_t DestroyProcess(uint32_t token, platform::ProcessTable& processes) {
  return processes.Kill(token) ? 1u : 0u;
}

uint32_t ExecuteRequest(RequestBuffer& buffer, platform::ProcessTable& processes, LogSink& log) {
  buffer.bytes[kMaxRequestBytes] = 0;
  ReapProcesses(processes, log);
  switch (buffer.bytes[0]) {
    case 'C': {
      const char* text = reinterpret_cast<const char*>(buffer.bytes + 1);
      const uint32_t token = processes.Start(std::string_view(text, std::strlen(text)));
      if (token != 0)
        StartNotes()[&processes].push_back(StartNote{token, processes.PidOf(token), Printable(text)});
      return token;
    }
    case 'D':
      return DestroyProcess(DecodeToken(buffer.bytes + 1), processes);
    default:
      log.Logf(Severity::kError, "execute wrong flag");
      return 0;
  }
}

ServeOutcome ServeConnection(int listen_fd, RequestBuffer& buffer, const ServeContext& context) {
  LogSink& log = *context.log;
  const bool tray = context.kind == ServerKind::kTray;

  sockaddr_in peer{};
  socklen_t peer_len = sizeof peer;
  int fd;
  do {
    fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &peer_len, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    int e = errno;
    if (IsDroppedConnection(e)) return ServeOutcome::kNothing;
    if (tray) {
      log.Logf(Severity::kError, "accept() error");
      return ServeOutcome::kNothing;
    }
    log.Logf(Severity::kError, "accept()");
    return ServeOutcome::kAcceptFailed;
  }
  const std::string peer_ip = net::DottedAddress(peer.sin_addr);
  const int peer_port = ntohs(peer.sin_port);

  const AllowList loopback_only;
  const AllowList& allow = context.allow != nullptr ? *context.allow : loopback_only;
  if (!allow.Allows(peer.sin_addr)) {
    log.Logf(Severity::kWarning, "Refused connection from %s:%d (not in %s)", peer_ip.c_str(), peer_port,
             kAllowVariable);
    close(fd);
    return ServeOutcome::kRefused;
  }

  if (tray) log.Logf(Severity::kInfo, "Accepted connection from %s: %d", peer_ip.c_str(), peer_port);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (!net::SetBlocking(fd, true, nullptr)) log.Logf(Severity::kError, "ioctl() on sock2 error");

  std::memset(buffer.bytes, 0, sizeof buffer.bytes);
  int err = 0;
  ssize_t n = ReceiveRequest(fd, buffer, context.request_timeout_ms, &err);
  buffer.bytes[kMaxRequestBytes] = 0;
  if (n < 0) {
    log.Logf(Severity::kError, "recv() error %d", err);
    if (tray) {
      close(fd);
      return ServeOutcome::kServed;
    }
    std::memset(buffer.bytes, 0, sizeof buffer.bytes);
  }
  if (tray) {
    std::string text = Printable(reinterpret_cast<const char*>(buffer.bytes));
    log.Logf(Severity::kInfo, "received %d bytes '%s'", static_cast<int>(n), text.c_str());
  }

  uint32_t result = ExecuteRequest(buffer, *context.processes, log);

  if (buffer.bytes[0] == 'C') {
    std::string command = Printable(reinterpret_cast<const char*>(buffer.bytes + 1));
    if (result != 0) {
      log.Logf(Severity::kInfo, "Execution %s for %s:%d Success", command.c_str(), peer_ip.c_str(),
               peer_port);
    } else {
      log.Logf(Severity::kWarning, "Execution %s for %s:%d Failed", command.c_str(), peer_ip.c_str(),
               peer_port);
    }
  } else if (result != 0) {
    log.Logf(Severity::kInfo, "DestroyProcess() for %s:%d completed", peer_ip.c_str(), peer_port);
  } else {
    log.Logf(Severity::kWarning, "DestroyProcess() for %s:%d failed", peer_ip.c_str(), peer_port);
  }

  uint8_t reply[4];
  EncodeReply(result, reply);
  ssize_t sent;
  do {
    sent = send(fd, reply, sizeof reply, MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  // Bytes beyond the 255 that were read would make close() reset the connection, and a reset can
  // reach the client before it has read the reply. What has already arrived is read and dropped.
  // Bounded, so a peer that keeps sending cannot keep the serving thread here.
  char rest[4096];
  for (int i = 0; i < 16 && recv(fd, rest, sizeof rest, MSG_DONTWAIT) > 0; ++i) {
  }
  close(fd);
  return ServeOutcome::kServed;
}

}  // namespace rexec
