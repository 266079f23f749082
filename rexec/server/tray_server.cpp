#include "rexec/server/tray_server.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace runhost95 {

namespace {

using rexec::Severity;

// What the network layer says about itself in the first line; here the kernel's name and release.
std::string SystemDescription() {
  utsname u{};
  if (uname(&u) != 0) return "Linux sockets";
  return std::string(u.sysname) + " " + u.release + " sockets";
}

}  // namespace

TrayServer::TrayServer(uint16_t port, rexec::LogSink& log) : port_(port), log_(log) {}

TrayServer::~TrayServer() {
  StopListening();
}

int TrayServer::StartListening() {
  log_.Logf(Severity::kInfo, "Running %s xx %s", SystemDescription().c_str(), "Running");

  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) {
    log_.Logf(Severity::kError, "socket() error=%d ", errno);
    return 1;
  }
  int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(port_);
  if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    log_.Logf(Severity::kError, "bind() - error, nr %d", errno);
    return 1;
  }
  log_.Logf(Severity::kInfo, "bind() OK socket:%d port:%d", listen_fd_, port_);
  if (listen(listen_fd_, rexec::kListenBacklog) != 0) {
    log_.Logf(Severity::kError, "listen() error nr %d", errno);
    return 1;
  }
  // The window learns of pending connections from a notifier on the socket; accept must then never
  // block on one that went away in between.
  const int flags = fcntl(listen_fd_, F_GETFL);
  if (flags < 0 || fcntl(listen_fd_, F_SETFL, flags | O_NONBLOCK) != 0) {
    log_.Logf(Severity::kError, "SocketAsyncOn - WSAAsyncSelect error=%d", errno);
    return 1;
  }

  std::vector<std::string> rejected;
  allow_ = rexec::AllowList::FromEnvironment(&rejected);
  for (const auto& entry : rejected)
    log_.Logf(Severity::kError, "%s: ignored entry '%s'", rexec::kAllowVariable,
              rexec::Printable(entry).c_str());
  log_.Logf(Severity::kInfo, "Allowed peers: %s", allow_.Describe().c_str());
  return 0;
}

void TrayServer::StopListening() {
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

void TrayServer::OnSocketEvent() {
  if (listen_fd_ < 0) return;
  // The error a notification would have carried: one pending on the listening socket.
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(listen_fd_, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
    log_.Logf(Severity::kError, "WSAGetLastError() = %d", error);
  log_.Logf(Severity::kInfo, "FD_ACCEPT");

  rexec::RequestBuffer request;  // one per served connection
  rexec::ServeContext context;
  context.kind = rexec::ServerKind::kTray;
  context.log = &log_;
  context.processes = &processes_;
  context.allow = &allow_;
  rexec::ServeConnection(listen_fd_, request, context);
}

void TrayServer::OnProcessExit() {
  rexec::ReapProcesses(processes_, log_);
}

}  // namespace runhost95
