#include "platform/process_launch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

extern char** environ;

namespace platform {

namespace {

int PidfdOpen(pid_t pid) {
  return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string CurrentDirectory() {
  char buf[PATH_MAX];
  if (getcwd(buf, sizeof buf) == nullptr) return {};
  return buf;
}

}  // namespace

std::vector<std::string> SplitCommandText(std::string_view text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i == text.size()) break;
    std::string word;
    bool quoted = false;
    for (; i < text.size(); ++i) {
      char c = text[i];
      if (c == '"') {
        quoted = !quoted;
      } else if (!quoted && IsBlank(c)) {
        break;
      } else {
        word.push_back(c);
      }
    }
    words.push_back(std::move(word));
  }
  return words;
}

std::string ProgramDirectory(std::string_view program) {
  auto slash = program.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(program.substr(0, slash + 1));
}

LaunchResult LaunchProcess(const std::vector<std::string>& words) {
  LaunchResult result;
  if (words.empty() || words[0].empty()) {
    result.error = ENOENT;
    return result;
  }

  // A program named with a directory runs in that directory. The word is made absolute first, because
  // the change of directory happens before the program is looked for.
  std::string program = words[0];
  std::string directory = ProgramDirectory(program);
  if (!directory.empty() && program[0] != '/') {
    std::string cwd = CurrentDirectory();
    if (cwd.empty()) {
      result.error = errno;
      return result;
    }
    program = cwd + "/" + program;
    directory = cwd + "/" + directory;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

  // The server blocks signals for its own signal thread; the started program must not inherit that.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  argv.push_back(program.data());
  for (size_t i = 1; i < words.size(); ++i) argv.push_back(const_cast<char*>(words[i].c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  int rc = directory.empty() ? posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                             : posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    result.error = rc;
    return result;
  }
  result.pid = pid;
  return result;
}

ProcessTable::ProcessTable() {
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
}

ProcessTable::~ProcessTable() {
  for (auto& [token, entry] : entries_) close(entry.pidfd);
  if (epoll_fd_ >= 0) close(epoll_fd_);
}

uint32_t ProcessTable::Start(std::string_view command_text, int* error) {
  auto fail = [&](int e) {
    if (error != nullptr) *error = e;
    return 0u;
  };
  // Drawn first, so a failing random source never leaves a process behind without a token.
  int token_error = 0;
  const uint32_t token = NewToken(&token_error);
  if (token == 0) return fail(token_error);
  LaunchResult launched = LaunchProcess(SplitCommandText(command_text));
  if (launched.pid < 0) return fail(launched.error);

  // The child cannot be reaped by anyone else before this, so its pid still names it.
  int pidfd = PidfdOpen(launched.pid);
  if (pidfd < 0) {
    int e = errno;
    kill(launched.pid, SIGKILL);
    waitpid(launched.pid, nullptr, 0);
    return fail(e);
  }
  if (epoll_fd_ >= 0) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = pidfd;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, pidfd, &ev);
  }
  issued_.insert(token);
  entries_[token] = Entry{pidfd, launched.pid, false};
  return token;
}

bool ProcessTable::Kill(uint32_t token) {
  auto it = entries_.find(token);
  if (it == entries_.end() || it->second.killed) return false;
  int status = 0;
  if (waitpid(it->second.pid, &status, WNOHANG) == it->second.pid) {
    Drop(it);
    return false;
  }
  if (PidfdSendSignal(it->second.pidfd, SIGKILL) != 0) return false;
  it->second.killed = true;
  return true;
}

void ProcessTable::Reap() {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    int status = 0;
    pid_t r = waitpid(it->second.pid, &status, WNOHANG);
    // ECHILD: someone else reaped it (a caller's waitpid(-1)); the entry is dead either way.
    if (r == it->second.pid || (r < 0 && errno == ECHILD)) Drop(it);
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
  if (epoll_fd_ >= 0) epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, it->second.pidfd, nullptr);
  close(it->second.pidfd);
  entries_.erase(it);
}

}  // namespace platform
