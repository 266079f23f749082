#include "testkit/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/process_launch.h"

namespace testkit {

std::string BinPath(const std::string& name) {
  const char* dir = std::getenv("ZENTHRA_BIN_DIR");
  return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

std::vector<pid_t> ProcessesWithArgument(const std::string& word) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* entry = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(entry->d_name));
    if (pid <= 0) continue;
    std::ifstream in("/proc/" + std::string(entry->d_name) + "/cmdline", std::ios::binary);
    std::string arg;
    while (std::getline(in, arg, '\0')) {
      if (arg == word) {
        found.push_back(pid);
        break;
      }
    }
  }
  closedir(proc);
  return found;
}

Process::Process(const std::string& program, const std::vector<std::string>& args)
    : Process(program, args, Options{}) {}

namespace {

// The program file exec would run for the word: a word with a '/' as it is, else the first
// executable match on PATH; the word itself when there is none (exec then reports why).
std::string ResolveProgram(const std::string& word) {
  if (word.find('/') != std::string::npos) return word;
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    size_t colon = dirs.find(':', start);
    if (colon == std::string::npos) colon = dirs.size();
    std::string dir = dirs.substr(start, colon - start);
    start = colon + 1;
    const std::string candidate = (dir.empty() ? "." : dir) + "/" + word;
    struct stat st {};
    if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(candidate.c_str(), X_OK) == 0)
      return candidate;
  }
  return word;
}

}  // namespace

// Forked by hand rather than spawned: the child must die with the test whatever becomes of it (an
// abort skips every destructor), which only the death signal set in the child itself achieves, and
// it leads a process group of its own so that Kill() reaches what it started in that group too.
Process::Process(const std::string& program, const std::vector<std::string>& args, const Options& options) {
  int in_pipe[2], out_pipe[2], error_pipe[2];
  if (pipe2(in_pipe, O_CLOEXEC) < 0 || pipe2(out_pipe, O_CLOEXEC) < 0 || pipe2(error_pipe, O_CLOEXEC) < 0)
    throw std::runtime_error("pipe() failed");

  // Everything the child needs is made before the fork: after it, only async-signal-safe calls.
  const std::string path = ResolveProgram(program);
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  std::vector<std::string> env_store = platform::EnvironmentWith(options.env);
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* dir = options.working_dir ? options.working_dir->c_str() : nullptr;
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the test ended before the line above took effect
    setpgid(0, 0);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    if (options.merge_stderr) dup2(out_pipe[1], 2);
    if (dir == nullptr || chdir(dir) == 0) execve(path.c_str(), argv.data(), envp.data());
    const int e = errno;
    (void)!write(error_pipe[1], &e, sizeof e);
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(error_pipe[1]);
  int exec_error = 0;
  ssize_t got = -1;
  if (pid_ > 0) {
    do {
      got = read(error_pipe[0], &exec_error, sizeof exec_error);
    } while (got < 0 && errno == EINTR);
  }
  close(error_pipe[0]);
  if (pid_ < 0 || got > 0) {
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    pid_ = -1;
    close(in_pipe[1]);
    close(out_pipe[0]);
    throw std::runtime_error("cannot start " + program);
  }
  stdin_fd_ = in_pipe[1];
  stdout_fd_ = out_pipe[0];
}

Process::~Process() {
  Kill();
  if (stdin_fd_ >= 0) close(stdin_fd_);
  if (stdout_fd_ >= 0) close(stdout_fd_);
}

bool Process::Write(const std::string& bytes) {
  if (stdin_fd_ < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t r = write(stdin_fd_, bytes.data() + done, bytes.size() - done);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    done += static_cast<size_t>(r);
  }
  return true;
}

void Process::CloseStdin() {
  if (stdin_fd_ >= 0) close(stdin_fd_);
  stdin_fd_ = -1;
}

bool Process::FillBuffer(int timeout_ms) {
  if (stdout_fd_ < 0) return false;
  pollfd p{stdout_fd_, POLLIN, 0};
  int ready = poll(&p, 1, timeout_ms);
  if (ready <= 0) return false;
  char buf[4096];
  ssize_t r = read(stdout_fd_, buf, sizeof buf);
  if (r <= 0) {
    close(stdout_fd_);
    stdout_fd_ = -1;
    return false;
  }
  pending_.append(buf, static_cast<size_t>(r));
  output_.append(buf, static_cast<size_t>(r));
  return true;
}

std::optional<std::string> Process::ReadLine(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0 || !FillBuffer(static_cast<int>(left))) {
      if (stdout_fd_ < 0 && !pending_.empty()) {
        std::string line;
        line.swap(pending_);
        return line;
      }
      return std::nullopt;
    }
  }
}

std::optional<std::string> Process::WaitFor(const std::string& needle, int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // A needle inside a line that is not finished yet counts too (prompts end without a newline).
    if (auto nl = pending_.find('\n');
        nl == std::string::npos && pending_.find(needle) != std::string::npos) {
      std::string line;
      line.swap(pending_);
      return line;
    }
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return std::nullopt;
    auto line = ReadLine(static_cast<int>(left));
    if (!line) return std::nullopt;
    if (line->find(needle) != std::string::npos) return line;
  }
}

void Process::Drain(int timeout_ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0 || !FillBuffer(static_cast<int>(left))) return;
  }
}

bool Process::Signal(int sig) {
  return !reaped_ && pid_ > 0 && kill(pid_, sig) == 0;
}

std::optional<int> Process::Wait(int timeout_ms) {
  if (reaped_) return status_;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return status_;
    }
    if (r < 0 && errno != EINTR) return std::nullopt;
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void Process::Kill() {
  if (reaped_ || pid_ <= 0) return;
  // Its group while it is not reaped: until then the group's id cannot be anyone else's.
  if (kill(-pid_, SIGKILL) != 0) kill(pid_, SIGKILL);
  Wait(10000);
}

bool Process::Running() {
  return !reaped_ && !Wait(0).has_value();
}

}  // namespace testkit
