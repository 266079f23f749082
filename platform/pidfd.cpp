#include "platform/pidfd.h"

#include <sys/epoll.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int PidfdOpen(pid_t pid) {
  // pidfd_open always returns a close-on-exec descriptor.
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

bool PidfdSignal(int pidfd, int sig) {
  return syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0) == 0;
}

ReapOutcome ReapIfExited(pid_t pid) {
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == pid) return ReapOutcome::kReaped;
  if (r < 0 && errno == ECHILD) return ReapOutcome::kGone;
  return ReapOutcome::kRunning;
}

PidfdSet::PidfdSet() : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {}

PidfdSet::~PidfdSet() {
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

void PidfdSet::Add(int pidfd) {
  if (epoll_fd_ < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = pidfd;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, pidfd, &ev);
}

void PidfdSet::Remove(int pidfd) {
  if (epoll_fd_ >= 0) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, pidfd, nullptr);
}

}  // namespace platform
