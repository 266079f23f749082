#include "ztr/ztrqs/watch.h"

#include <sys/epoll.h>

namespace ztrqs {

namespace {

bool Control(Server& s, int op, int fd, uint32_t events, uint64_t what) {
  if (s.epoll_fd < 0) return false;
  epoll_event ev{};
  ev.events = events;
  ev.data.u64 = what;
  return epoll_ctl(s.epoll_fd, op, fd, &ev) == 0;
}

}  // namespace

bool WatchAdd(Server& s, int fd, uint32_t events, uint64_t what) {
  return Control(s, EPOLL_CTL_ADD, fd, events, what);
}

bool WatchModify(Server& s, int fd, uint32_t events, uint64_t what) {
  return Control(s, EPOLL_CTL_MOD, fd, events, what);
}

void WatchRemove(Server& s, int fd) {
  if (s.epoll_fd >= 0) epoll_ctl(s.epoll_fd, EPOLL_CTL_DEL, fd, nullptr);
}

}  // namespace ztrqs
