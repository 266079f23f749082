// The tray server without its window: the listener, the connections it serves and the children it reaps.
#include "rexec/runhost95/tray_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "platform/net.h"

namespace rexec::runhost95 {

namespace {

using rexec::Severity;

// What the network layer says about itself in the first line; here the kernel's name and release.
std::string SystemDescription() {
  utsname u{};
  if (uname(&u) != 0) return "Linux sockets";
  return std::string(u.sysname) + " " + u.release + " sockets";
}

}  // namespace

TrayServer::TrayServer(uint16_t port, rexec::LogSink& log, rexec::ServingObserver* servings)
    : port_(port), log_(log), servings_(servings) {}

TrayServer::~TrayServer() {
  StopListening();
}

bool TrayServer::StartListening() {
  log_.Logf(Severity::kInfo, "Running %s xx %s", SystemDescription().c_str(), "Running");

  platform::ListenStep failed = platform::ListenStep::kNone;
  int err = 0;
  listen_fd_ = platform::TcpListen(port_, rexec::kListenBacklog, &failed, &err,
                                   [this](platform::ListenStep step, int fd) {
                                     if (step == platform::ListenStep::kBind)
                                       log_.Logf(Severity::kInfo, "bind() OK socket:%d port:%d", fd, port_);
                                   });
  if (listen_fd_ < 0) {
    if (failed == platform::ListenStep::kSocket)
      log_.Logf(Severity::kError, "socket() error=%d ", err);
    else if (failed == platform::ListenStep::kBind)
      log_.Logf(Severity::kError, "bind() - error, nr %d", err);
    else
      log_.Logf(Severity::kError, "listen() error nr %d", err);
    return false;
  }
  // The window learns of pending connections from a notifier on the socket; accept must then never
  // block on one that went away in between.
  const int flags = fcntl(listen_fd_, F_GETFL);
  if (flags < 0 || fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    log_.Logf(Severity::kError, "SocketAsyncOn - WSAAsyncSelect error=%d", errno);
    return false;
  }

  rexec::LoadPeerRules(log_, &allow_, &local_users_);
  return true;
}

void TrayServer::StopListening() {
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
  for (auto& [fd, connection] : connections_) rexec::AbandonConnection(connection);
  connections_.clear();
}

rexec::ServeContext TrayServer::Context() {
  rexec::ServeContext context;
  context.kind = rexec::ServerKind::kTray;
  context.log = &log_;
  context.processes = &processes_;
  context.allow = &allow_;
  context.local_users = &local_users_;
  context.servings = servings_;
  return context;
}

int TrayServer::OnSocketEvent() {
  if (listen_fd_ < 0) return -1;
  // The error a notification would have carried: one pending on the listening socket.
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(listen_fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
    log_.Logf(Severity::kError, "WSAGetLastError() = %d", error);
  log_.Logf(Severity::kInfo, "FD_ACCEPT");

  const rexec::ServeContext context = Context();
  rexec::Connection accepted;
  if (rexec::AcceptConnection(listen_fd_, context, &accepted) != rexec::ServeOutcome::kAccepted) return -1;
  // The request may be in already; a complete one is served at once.
  if (rexec::ContinueConnection(accepted, context)) return -1;
  // Beyond the limits the newcomer takes the place of the oldest open request.
  std::vector<const rexec::Connection*> open;
  for (const auto& [fd, connection] : connections_) open.push_back(&connection);
  if (const rexec::Connection* victim = rexec::ConnectionToDrop(open, accepted.peer_ip)) {
    auto it = connections_.find(victim->fd);
    dropped_.push_back(it->first);
    rexec::DropConnection(it->second, context);
    connections_.erase(it);
  }
  const int fd = accepted.fd;
  connections_[fd] = std::move(accepted);
  return fd;
}

bool TrayServer::OnConnectionEvent(int fd) {
  auto it = connections_.find(fd);
  if (it == connections_.end()) return true;
  if (!rexec::ContinueConnection(it->second, Context())) return false;
  connections_.erase(it);
  return true;
}

std::vector<int> TrayServer::OnTimer() {
  std::vector<int> ended;
  const rexec::ServeContext context = Context();
  for (auto it = connections_.begin(); it != connections_.end();) {
    if (rexec::WaitMs(it->second, context) == 0 && rexec::ContinueConnection(it->second, context)) {
      ended.push_back(it->first);
      it = connections_.erase(it);
    } else {
      ++it;
    }
  }
  return ended;
}

int TrayServer::NextWaitMs() const {
  rexec::ServeContext context;
  int next = -1;
  for (const auto& [fd, connection] : connections_) {
    const int wait = rexec::WaitMs(connection, context);
    if (next < 0 || wait < next) next = wait;
  }
  return next;
}

void TrayServer::OnProcessExit() {
  rexec::ReapProcesses(processes_, log_, servings_);
}

}  // namespace rexec::runhost95
