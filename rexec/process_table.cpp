#include "rexec/process_table.h"

#include <signal.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <iterator>

#include "platform/process_launch.h"

namespace rexec {

ProcessTable::~ProcessTable() {
  for (auto& [token, entry] : entries_) close(entry.pidfd);
}

uint32_t ProcessTable::Start(std::string_view command_text, int* error, int output_fd) {
  auto fail = [&](int e) {
    if (error != nullptr) *error = e;
    return 0u;
  };
  // Drawn first, so a failing random source never leaves a process behind without a token.
  int token_error = 0;
  const uint32_t token = NewToken(&token_error);
  if (token == 0) return fail(token_error);
  platform::LaunchOptions options;
  if (output_fd >= 0) options.stdout_fd = options.stderr_fd = output_fd;
  platform::LaunchResult launched =
      platform::LaunchProcess(platform::SplitCommandText(command_text), options);
  if (launched.pid < 0) return fail(launched.error);

  // The child cannot be reaped by anyone else before this, so its pid still names it.
  int pidfd = platform::PidfdOpen(launched.pid);
  if (pidfd < 0) {
    int e = errno;
    kill(launched.pid, SIGKILL);
    waitpid(launched.pid, nullptr, 0);
    return fail(e);
  }
  exits_.Add(pidfd);
  issued_.insert(token);
  entries_[token] = Entry{pidfd, launched.pid, false};
  return token;
}

bool ProcessTable::Kill(uint32_t token) {
  auto it = entries_.find(token);
  if (it == entries_.end() || it->second.killed) return false;
  if (platform::ReapIfExited(it->second.pid) == platform::ReapOutcome::kReaped) {
    Drop(it);
    return false;
  }
  if (!platform::PidfdSignal(it->second.pidfd, SIGKILL)) return false;
  // The process leads the group it was started in, and whatever it started there (a script's
  // programs) ends with it. Its pid, unreaped, still names that group and no other.
  kill(-it->second.pid, SIGKILL);
  it->second.killed = true;
  return true;
}

void ProcessTable::Reap() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    // Gone: someone else reaped it (a caller's waitpid(-1)); the entry is dead either way.
    if (platform::ReapIfExited(it->second.pid) != platform::ReapOutcome::kRunning) Drop(it);
    it = next;
  }
}

uint32_t ProcessTable::NewToken(int* error) {
  // Only a table that has handed out billions of tokens meets its old ones often; the bound keeps even
  // that from looping for ever.
  for (int attempt = 0; attempt < 1000; ++attempt) {
    uint32_t token = 0;
    ssize_t n;
    do {
      n = getrandom(&token, sizeof token, 0);
    } while (n < 0 && errno == EINTR);
    if (n != static_cast<ssize_t>(sizeof token)) {
      *error = n < 0 ? errno : EIO;
      return 0;
    }
    if (token != 0 && !issued_.contains(token)) return token;
  }
  *error = ENOSPC;
  return 0;
}

pid_t ProcessTable::PidOf(uint32_t token) const {
  auto it = entries_.find(token);
  return it == entries_.end() ? -1 : it->second.pid;
}

void ProcessTable::Drop(std::unordered_map<uint32_t, Entry>::iterator it) {
  exits_.Remove(it->second.pidfd);
  close(it->second.pidfd);
  entries_.erase(it);
}

}  // namespace rexec
