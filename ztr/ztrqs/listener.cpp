// The listening socket and who gets in: the allow-list, the owner of a local peer's socket, the
// bound on unregistered connections from one address, and the table's room.
#include "ztr/ztrqs/listener.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>

#include "platform/net.h"
#include "platform/peer_owner.h"
#include "ztr/ztrqs/clock.h"
#include "ztr/ztrqs/conn_table.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/watch.h"

using namespace common;

namespace ztrqs {

namespace {

// Connections from the address that have registered nothing and are not registering a unit (a unit
// program on its way in is counted no further: all of a host's units may start at once). This host's
// own peers are not counted: every unit started here arrives from one of its addresses at once, and a
// local peer is served only when it runs as a user the server serves.
int UnregisteredFrom(const Server& s, const in_addr& address) {
  if ((ntohl(address.s_addr) >> 24) == 127 || platform::IsHostAddress(address)) return 0;
  int n = 0;
  for (const auto& e : s.ConnList) {
    if (e.in_use && HasSocket(e) && IsUnregistered(e) && e.exchange.step != Step::kUnitName &&
        e.peer_address == address.s_addr)
      ++n;
  }
  return n;
}

// A peer that has closed already leaves no owner to find. When what it sent holds no whole message,
// nothing of it can ever be served: it is taken in as before, to be dropped with the reason it gave.
bool ClosedWithNothingToServe(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  if (poll(&p, 1, 0) != 1 || (p.revents & (POLLRDHUP | POLLHUP)) == 0) return false;
  int pending = 0;
  if (ioctl(fd, FIONREAD, &pending) != 0) return false;
  if (pending < static_cast<int>(kHeaderSize)) return true;
  PacketHeader h;
  if (recv(fd, &h, sizeof h, MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof h)) return false;
  return h.len > kMaxPayload || pending < static_cast<int>(WireSize(h.len));
}

}  // namespace

void AdmitConnection(Server& s, int fd, const char* ip, uint16_t port) {
  in_addr peer{};
  if (inet_pton(AF_INET, ip, &peer) != 1 || !s.allow.Allows(peer)) {
    LogLine(s, "Refused connection from %s:%d (not in %s)", ip, port, kAllowVariable);
    platform::CloseSocket(fd);
    return;
  }
  if (UnregisteredFrom(s, peer) >= kMaxUnregisteredPerAddress) {
    LogLine(s, "Refused connection from %s:%d (%d unregistered from there)", ip, port,
            kMaxUnregisteredPerAddress);
    platform::CloseSocket(fd);
    return;
  }
  LogLine(s, "Accepted connection from %s: %d", ip, port);
  ConnEntry* added = ConnListAdd(s, fd, 0, 0, nullptr);
  if (added != nullptr) {
    added->silent_since_ms = NowMs();
    added->register_by_ms = added->silent_since_ms + s.register_within_ms;
    added->peer_address = peer.s_addr;
  }
  if (added == nullptr || !WatchAdd(s, fd, EPOLLIN | EPOLLPRI, static_cast<uint64_t>(SlotOf(s, *added)))) {
    LogLine(s, "too many connctions");
    ConnEntry* e = nullptr;
    for (auto& c : s.ConnList) e = c.in_use && c.socket == fd ? &c : e;
    if (e != nullptr) {
      ConnListDel(s, *e);
    } else {
      close(fd);
    }
  }
}

int ListenSetup(Server& s, uint16_t port) {
  platform::ListenStep failed = platform::ListenStep::kNone;
  int err = 0;
  const int fd =
      platform::TcpListen(port, kListenBacklog, &failed, &err, [&s](platform::ListenStep step, int bound) {
        if (step == platform::ListenStep::kBind)
          LogLine(s, "bind() OK socket:%d:%d", bound, platform::LocalPort(bound));
      });
  switch (failed) {
    case platform::ListenStep::kSocket:
      LogLine(s, "socket() error=%d ", err);
      return 3;
    case platform::ListenStep::kBind:
      LogLine(s, "bind() - error, nr %d", err);
      return 1;
    case platform::ListenStep::kListen:
      LogLine(s, "listen() error nr %d", err);
      return 2;
    case platform::ListenStep::kNone:
      break;
  }
  LogLine(s, "listen done..");
  s.listen_fd = fd;
  s.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (s.epoll_fd < 0 || !WatchAdd(s, fd, EPOLLIN, kWatchListener)) {
    LogLine(s, "epoll() error nr %d", errno);
    return 2;
  }
  return 0;
}

void AcceptConnection(Server& s) {
  std::string ip;
  uint16_t port = 0;
  int err = 0;
  int fd = platform::TcpAccept(s.listen_fd, &ip, &port, &err);
  if (fd < 0) {
    LogLine(s, "accept() error%d", err);
    return;
  }
  // TCP says nothing of who connected; for a peer on this host the kernel knows the socket's owner.
  // One whose owner cannot be found (it has closed already) could be anyone, and is refused too. When
  // the host's own addresses cannot be read (no descriptor left), a peer may be local: it is checked.
  in_addr peer{};
  bool known = true;
  if (inet_pton(AF_INET, ip.c_str(), &peer) == 1 && (platform::IsHostAddress(peer, &known) || !known)) {
    const std::optional<uid_t> owner = platform::LocalPeerUid(fd);
    if ((!owner && !ClosedWithNothingToServe(fd)) || (owner && !s.local_users.Allows(*owner))) {
      if (owner)
        LogLine(s, "Refused connection from %s:%d (local user %u not in %s)", ip.c_str(), port,
                static_cast<unsigned>(*owner), kAllowUsersVariable);
      else
        LogLine(s, "Refused connection from %s:%d (local peer of unknown user)", ip.c_str(), port);
      platform::CloseSocket(fd);
      return;
    }
  }
  AdmitConnection(s, fd, ip.c_str(), port);
}

}  // namespace ztrqs
