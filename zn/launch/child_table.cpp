#include "zn/launch/child_table.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>

#include "platform/pidfd.h"
#include "platform/process_launch.h"
#include "zn/launch/start_script.h"

namespace zn::launch {
namespace {

// Tokens are unique for the process's life, across launchers, so a stale one never names a new unit.
std::atomic<uint32_t> next_token{1};

uint32_t NewToken() {
  uint32_t t = next_token.fetch_add(1);
  if (t == 0) t = next_token.fetch_add(1);
  return t;
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

}  // namespace

int ExitCodeOf(int wait_status) {
  if (WIFEXITED(wait_status)) return WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) return 128 + WTERMSIG(wait_status);
  return -1;
}

ChildTable::ChildTable()
    : epoll_fd_(epoll_create1(EPOLL_CLOEXEC)), pending_fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
  Watch(pending_fd_);
}

ChildTable::~ChildTable() {
  for (Child& child : children_) {
    if (!child.exited) {
      platform::PidfdSignal(child.pidfd, SIGKILL);
      int status = 0;
      while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    Close(child);
  }
  if (pending_fd_ >= 0) close(pending_fd_);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

ChildTable::Spawned ChildTable::Spawn(const std::vector<std::string>& words, const std::string& unit) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) < 0) return {0, errno};
  if (pipe2(err, O_CLOEXEC) < 0) {
    const int e = errno;
    close(out[0]);
    close(out[1]);
    return {0, e};
  }
  platform::LaunchOptions options;
  options.own_session = true;
  options.stdin_fd = platform::kNullFd;
  options.stdout_fd = out[1];
  options.stderr_fd = err[1];
  options.program_directory = false;
  const platform::LaunchResult launched = platform::LaunchProcess(words, options);
  close(out[1]);
  close(err[1]);
  int pidfd = launched.pid > 0 ? platform::PidfdOpen(launched.pid) : -1;
  if (launched.pid <= 0 || pidfd < 0) {
    const int e = launched.pid <= 0 ? launched.error : errno;
    if (launched.pid > 0) {
      kill(launched.pid, SIGKILL);
      waitpid(launched.pid, nullptr, 0);
    }
    close(out[0]);
    close(err[0]);
    return {0, e != 0 ? e : ENOENT};
  }
  fcntl(out[0], F_SETFL, fcntl(out[0], F_GETFL) | O_NONBLOCK);
  fcntl(err[0], F_SETFL, fcntl(err[0], F_GETFL) | O_NONBLOCK);
  Child child;
  child.token = NewToken();
  child.unit = unit;
  child.pid = launched.pid;
  child.pidfd = pidfd;
  child.out_fd = out[0];
  child.err_fd = err[0];
  Watch(child.out_fd);
  Watch(child.err_fd);
  Watch(child.pidfd);
  children_.push_back(std::move(child));
  return {children_.back().token, 0};
}

ChildTable::StartWait ChildTable::WaitForStart(uint32_t token, const std::string& queued_text,
                                               int timeout_ms) {
  StartWait result;
  Child* child = Find(token);
  if (child == nullptr) return result;
  child->queued_text = queued_text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    Drain(*child, child->out_fd, child->out_partial, false);
    Drain(*child, child->err_fd, child->err_partial, true);
    result.last_error = child->last_error;
    if (child->marker_seen || child->queued_seen) {
      // Lines read here wait in the child for Service; the owner's watch must wake for them.
      if (!child->lines.empty() && pending_fd_ >= 0) eventfd_write(pending_fd_, 1);
    }
    if (child->marker_seen) {
      result.outcome = Outcome::kStarted;
      result.marker_value = child->marker_value;
      return result;
    }
    if (child->queued_seen) {
      result.outcome = Outcome::kQueued;
      return result;
    }
    pollfd fds[3] = {{child->out_fd, POLLIN, 0}, {child->err_fd, POLLIN, 0}, {child->pidfd, POLLIN, 0}};
    // Once it has exited, all it wrote is in the pipes: one more read finds the cause it printed,
    // even when a descendant still holds the pipes open.
    if (poll(&fds[2], 1, 0) > 0 && Reap(*child)) {
      Drain(*child, child->out_fd, child->out_partial, false);
      Drain(*child, child->err_fd, child->err_partial, true);
      if (child->marker_seen) continue;
      for (std::string* partial : {&child->out_partial, &child->err_partial})
        if (!partial->empty()) {
          TakeLine(*child, *partial, partial == &child->err_partial);
          partial->clear();
        }
      result.last_error = child->script_error.empty() ? child->last_error : child->script_error;
      result.outcome = Outcome::kExited;
      result.exit_code = child->exit_code;
      return result;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) {
      if (!child->lines.empty() && pending_fd_ >= 0) eventfd_write(pending_fd_, 1);
      return result;
    }
    poll(fds, 3, static_cast<int>(std::min<long long>(left, 100)));
    if (wait_hook_) {
      wait_hook_();
      if ((child = Find(token)) == nullptr) return result;
    }
  }
}

std::string ChildTable::MarkerValue(uint32_t token) const {
  const Child* child = Find(token);
  return child != nullptr ? child->marker_value : std::string();
}

bool ChildTable::Has(uint32_t token) const {
  return Find(token) != nullptr;
}

bool ChildTable::Signal(uint32_t token, int sig) {
  Child* child = Find(token);
  if (child == nullptr || child->exited) return false;
  return platform::PidfdSignal(child->pidfd, sig);
}

void ChildTable::Discard(uint32_t token) {
  auto it =
      std::find_if(children_.begin(), children_.end(), [&](const Child& c) { return c.token == token; });
  if (it == children_.end()) return;
  if (!it->exited) {
    platform::PidfdSignal(it->pidfd, SIGKILL);
    int status = 0;
    while (waitpid(it->pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  Close(*it);
  children_.erase(it);
}

void ChildTable::Service(LaunchSink& sink) {
  // Ends are reported after the loop: the sink may start or kill units, which changes children_.
  std::vector<std::pair<uint32_t, int>> ended;
  eventfd_t ignored;
  if (pending_fd_ >= 0) eventfd_read(pending_fd_, &ignored);
  for (Child& child : children_) {
    Drain(child, child.out_fd, child.out_partial, false);
    Drain(child, child.err_fd, child.err_partial, true);
    pollfd pfd{child.pidfd, POLLIN, 0};
    if (!child.exited && poll(&pfd, 1, 0) > 0) Reap(child);
    if (child.exited) {
      // What it wrote before it ended is in the pipes already; a descendant still holding them open
      // does not hold back the unit's end.
      Drain(child, child.out_fd, child.out_partial, false);
      Drain(child, child.err_fd, child.err_partial, true);
      for (std::string* partial : {&child.out_partial, &child.err_partial}) {
        if (!partial->empty()) child.lines.push_back("[" + child.unit + "] " + *partial);
        partial->clear();
      }
    }
  }
  std::vector<std::pair<uint32_t, std::deque<std::string>>> output;
  for (Child& child : children_) {
    if (!child.lines.empty()) output.emplace_back(child.token, std::move(child.lines));
    child.lines.clear();
    if (child.exited) ended.emplace_back(child.token, child.exit_code);
  }
  for (auto it = children_.begin(); it != children_.end();) {
    if (it->exited) {
      Close(*it);
      it = children_.erase(it);
    } else {
      ++it;
    }
  }
  for (auto& [token, lines] : output)
    for (const std::string& line : lines) sink.UnitOutput(token, line);
  for (auto [token, code] : ended) sink.UnitEnded(token, code);
}

ChildTable::Child* ChildTable::Find(uint32_t token) {
  for (Child& child : children_)
    if (child.token == token) return &child;
  return nullptr;
}

const ChildTable::Child* ChildTable::Find(uint32_t token) const {
  for (const Child& child : children_)
    if (child.token == token) return &child;
  return nullptr;
}

void ChildTable::Watch(int fd) {
  if (epoll_fd_ < 0 || fd < 0) return;
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
}

void ChildTable::Unwatch(int fd) {
  if (epoll_fd_ >= 0 && fd >= 0) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
}

void ChildTable::Drain(Child& child, int& fd, std::string& partial, bool is_stderr) {
  // Bounded per call, so one child that writes without pause cannot starve the others.
  for (int round = 0; fd >= 0 && round < 64; ++round) {
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return;  // EAGAIN: nothing more now
    if (n == 0) {
      if (!partial.empty()) TakeLine(child, std::move(partial), is_stderr);
      partial.clear();
      Unwatch(fd);
      CloseFd(fd);
      return;
    }
    partial.append(buffer, static_cast<size_t>(n));
    size_t start = 0;
    for (size_t nl; (nl = partial.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string line = partial.substr(start, nl - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      TakeLine(child, std::move(line), is_stderr);
    }
    partial.erase(0, start);
  }
}

void ChildTable::TakeLine(Child& child, std::string line, bool is_stderr) {
  if (!is_stderr && !child.marker_seen) {
    const std::string marker = std::string(kStartedMarker) + " ";
    if (line.rfind(marker, 0) == 0) {
      child.marker_seen = true;
      child.marker_value = line.substr(marker.size());
      return;
    }
  }
  if (is_stderr) {
    if (!line.empty()) child.last_error = line;
    if (line.rfind(kScriptErrorPrefix, 0) == 0)
      child.script_error = line.substr(std::string(kScriptErrorPrefix).size());
    if (!child.queued_text.empty() && line.find(child.queued_text) != std::string::npos)
      child.queued_seen = true;
  }
  child.lines.push_back("[" + child.unit + "] " + line);
}

bool ChildTable::Reap(Child& child) {
  if (child.exited) return true;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(child.pid, &status, WNOHANG);
  } while (r < 0 && errno == EINTR);
  if (r == 0) return false;
  child.exited = true;
  // Reaped by someone else's waitpid: the code is unknown.
  child.exit_code = r == child.pid ? ExitCodeOf(status) : -1;
  Unwatch(child.pidfd);
  return true;
}

void ChildTable::Close(Child& child) {
  Unwatch(child.out_fd);
  Unwatch(child.err_fd);
  Unwatch(child.pidfd);
  CloseFd(child.out_fd);
  CloseFd(child.err_fd);
  CloseFd(child.pidfd);
}

}  // namespace zn::launch
