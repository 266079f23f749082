#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

namespace platform {

namespace {
void SetErr(int* err, int value) {
  if (err != nullptr) *err = value;
}
}  // namespace

int TcpListen(uint16_t port, int backlog, ListenStep* failed, int* err, const ListenStepDone& step_done) {
  auto fail = [&](ListenStep step, int fd) {
    SetErr(err, errno);
    if (failed != nullptr) *failed = step;
    if (fd >= 0) close(fd);
    return -1;
  };
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return fail(ListenStep::kSocket, -1);
  if (step_done) step_done(ListenStep::kSocket, fd);
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) return fail(ListenStep::kBind, fd);
  if (step_done) step_done(ListenStep::kBind, fd);
  if (listen(fd, backlog) < 0) return fail(ListenStep::kListen, fd);
  if (step_done) step_done(ListenStep::kListen, fd);
  if (failed != nullptr) *failed = ListenStep::kNone;
  return fd;
}

int TcpAccept(int listen_fd, std::string* peer_ip, uint16_t* peer_port, int* err, bool nonblocking) {
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  int fd;
  do {
    fd = accept4(listen_fd, reinterpret_cast<sockaddr*>(&sa), &sl,
                 SOCK_CLOEXEC | (nonblocking ? SOCK_NONBLOCK : 0));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    SetErr(err, errno);
    return -1;
  }
  SetNoDelay(fd, nullptr);
  if (peer_ip != nullptr) *peer_ip = DottedAddress(sa.sin_addr);
  if (peer_port != nullptr) *peer_port = ntohs(sa.sin_port);
  return fd;
}

int TcpConnect(const in_addr& address, uint16_t port, int timeout_ms, int* err) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    SetErr(err, errno);
    return -1;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = address;
  sa.sin_port = htons(port);
  int rc = connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  if (rc < 0 && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int ready;
    do {
      ready = poll(&p, 1, timeout_ms);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) {
      errno = ETIMEDOUT;
      rc = -1;
    } else if (ready < 0) {
      rc = -1;
    } else {
      int so_error = 0;
      socklen_t len = sizeof so_error;
      getsockopt(fd, SOL_SOCKET, SO_ERROR, &so_error, &len);
      errno = so_error;
      rc = so_error == 0 ? 0 : -1;
    }
  }
  if (rc < 0) {
    SetErr(err, errno);
    close(fd);
    return -1;
  }
  SetNoDelay(fd, nullptr);
  SetBlocking(fd, true, nullptr);
  return fd;
}

bool ResolveHost(const std::string& host, in_addr* out, int* err) {
  if (!host.empty() && std::isalpha(static_cast<unsigned char>(host[0]))) {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    int rc = getaddrinfo(host.c_str(), nullptr, &hints, &res);
    if (rc != 0 || res == nullptr) {
      SetErr(err, rc == EAI_SYSTEM ? errno : EHOSTUNREACH);
      return false;
    }
    *out = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr;
    freeaddrinfo(res);
    return true;
  }
  if (inet_pton(AF_INET, host.c_str(), out) == 1) return true;
  SetErr(err, EINVAL);
  return false;
}

bool SetBlocking(int fd, bool blocking, int* err) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) {
    SetErr(err, errno);
    return false;
  }
  flags = blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK);
  if (fcntl(fd, F_SETFL, flags) < 0) {
    SetErr(err, errno);
    return false;
  }
  return true;
}

bool SetNoDelay(int fd, int* err) {
  int on = 1;
  if (setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) < 0) {
    SetErr(err, errno);
    return false;
  }
  return true;
}

uint16_t LocalPort(int fd) {
  sockaddr_in sa{};
  socklen_t sl = sizeof sa;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &sl) < 0) return 0;
  return ntohs(sa.sin_port);
}

std::string DottedAddress(const in_addr& address) {
  char text[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void CloseSocket(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

namespace {

bool Bindable(uint16_t port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(port);
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

uint16_t KernelChosenPort() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  socklen_t len = sizeof sa;
  uint16_t port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
    port = ntohs(sa.sin_port);
  close(fd);
  return port;
}

}  // namespace

uint16_t FreeListenPorts(int count) {
  constexpr int kLowest = 10000;
  int low = 32768;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d", &low) != 1) low = 32768;
    std::fclose(f);
  }
  if (count < 1) return 0;
  if (low - count > kLowest + 1000) {
    std::random_device seed;
    std::mt19937 random(seed());
    std::uniform_int_distribution<int> pick(kLowest, low - count);
    for (int attempt = 0; attempt < 1000; ++attempt) {
      const int first = pick(random);
      bool free = true;
      for (int p = first; p < first + count && free; ++p) free = Bindable(static_cast<uint16_t>(p));
      if (free) return static_cast<uint16_t>(first);
    }
  }
  return count == 1 ? KernelChosenPort() : 0;
}

}  // namespace platform
