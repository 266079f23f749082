#include "bench/bench_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "platform/own_program.h"
#include "platform/process_launch.h"

namespace bench {

namespace {

std::string UnitProgram() {
  return platform::OwnDirectory() + "zenthra-bench-unit";
}

}  // namespace

const std::string& UnitProcess::OwnUnitProgram() {
  static const std::string program = UnitProgram();
  return program;
}

UnitProcess::UnitProcess(const std::vector<std::string>& args) : UnitProcess(OwnUnitProgram(), args) {}

UnitProcess::UnitProcess(const std::string& program, const std::vector<std::string>& args) {
  int pipe_fds[2];
  if (pipe2(pipe_fds, O_CLOEXEC) != 0) {
    std::perror("pipe");
    std::exit(1);
  }
  // As the caller's own child in every other respect: its group, its signals, its stdin.
  platform::LaunchOptions launch;
  launch.own_session = false;
  launch.default_signals = false;
  launch.stdin_fd = platform::kInheritFd;
  launch.stdout_fd = pipe_fds[1];
  launch.program_directory = false;
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  pid_ = platform::LaunchProcess(words, launch).pid;
  if (pid_ < 0) {
    std::fprintf(stderr, "zenthra-bench-queue: cannot start %s\n", program.c_str());
    std::exit(1);
  }
  close(pipe_fds[1]);
  out_fd_ = pipe_fds[0];
}

UnitProcess::~UnitProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_fd_ >= 0) close(out_fd_);
}

bool UnitProcess::Finish(std::string* out) {
  char buf[4096];
  for (ssize_t n; (n = read(out_fd_, buf, sizeof buf)) != 0;) {
    if (n < 0) break;
    out->append(buf, static_cast<size_t>(n));
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid_, &status, 0, &usage) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  cpu_seconds_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                 static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<double> Numbers(const std::string& text) {
  std::vector<double> out;
  std::istringstream in(text);
  for (double v; in >> v;) out.push_back(v);
  return out;
}

}  // namespace bench
