#include "platform/sd_notify.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform {

std::optional<NotifySocket> NotifySocket::FromEnvironment(bool unset_environment) {
  const char* value = std::getenv("NOTIFY_SOCKET");
  std::string address = value != nullptr ? value : "";
  if (unset_environment) unsetenv("NOTIFY_SOCKET");
  if (address.empty() || address.size() >= sizeof(sockaddr_un::sun_path)) return std::nullopt;
  if (address[0] != '/' && address[0] != '@') return std::nullopt;
  return NotifySocket(address);
}

bool NotifySocket::Send(std::string_view state, int* err) const {
  auto fail = [&](int e) {
    if (err != nullptr) *err = e;
    return false;
  };
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::memcpy(sa.sun_path, address_.data(), address_.size());
  socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + address_.size());
  if (address_[0] == '@') {
    sa.sun_path[0] = '\0';
  } else {
    len += 1;  // the terminating zero of a path name
  }

  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(errno);
  ssize_t sent;
  do {
    sent = sendto(fd, state.data(), state.size(), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&sa), len);
  } while (sent < 0 && errno == EINTR);
  int e = errno;
  close(fd);
  if (sent < 0) return fail(e);
  if (static_cast<size_t>(sent) != state.size()) return fail(EMSGSIZE);
  return true;
}

}  // namespace platform
