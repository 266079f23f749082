// Process descriptors (pidfds) of children: a signal through one reaches the process it was opened
// for and never a later owner of the same pid, and an epoll of them says when any has exited.
#pragma once

#include <sys/types.h>

namespace platform {

// A pidfd (close-on-exec) for a child the caller has not reaped yet; -1 with errno set.
int PidfdOpen(pid_t pid);

// Sends sig to the process behind the pidfd; false with errno set when it was not delivered.
bool PidfdSignal(int pidfd, int sig);

enum class ReapOutcome {
  kRunning,  // the child has not exited yet
  kReaped,   // it had exited and is reaped now
  kGone,     // it is no child to wait for any more (reaped elsewhere, by a caller's waitpid(-1))
};

// Reaps pid if it has exited. Never blocks.
ReapOutcome ReapIfExited(pid_t pid);

// An epoll descriptor over pidfds: it becomes readable when any of the watched processes exits.
class PidfdSet {
 public:
  PidfdSet();
  ~PidfdSet();
  PidfdSet(const PidfdSet&) = delete;
  PidfdSet& operator=(const PidfdSet&) = delete;

  void Add(int pidfd);
  void Remove(int pidfd);
  // -1 when the system gave no epoll descriptor; watching then does nothing.
  int fd() const { return epoll_fd_; }

 private:
  int epoll_fd_ = -1;
};

}  // namespace platform
