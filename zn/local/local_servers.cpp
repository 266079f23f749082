// Starting and ending the local servers of --local.
#include "zn/local/local_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "common/fixed_text.h"
#include "platform/net.h"
#include "platform/process_launch.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStartWaitMs = 10000;
constexpr int kStopWaitMs = 3000;

bool Resolve(const std::string& host, in_addr* address) {
  int err = 0;
  return net::ResolveHost(host, address, &err);
}

// A queue server answers when it accepts a connection.
bool QueueServerAnswers(const in_addr& address, uint16_t port) {
  int err = 0;
  int fd = net::TcpConnect(address, port, 300, &err);
  if (fd < 0) return false;
  net::CloseSocket(fd);
  return true;
}

// A remote-execute server answers a kill request for the token 0, which no server ever issues, with
// its 4-byte reply; a bare connect and close would make it log a failed request for nothing.
bool RexecServerAnswers(const in_addr& address, uint16_t port) {
  int err = 0;
  int fd = net::TcpConnect(address, port, 300, &err);
  if (fd < 0) return false;
  const uint8_t request[5] = {'D', 0, 0, 0, 0};
  bool answered = false;
  if (send(fd, request, sizeof request, MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof request)) {
    uint8_t reply[4];
    size_t got = 0;
    while (got < sizeof reply) {
      pollfd p{fd, POLLIN, 0};
      if (poll(&p, 1, 2000) <= 0) break;
      ssize_t r = recv(fd, reply + got, sizeof reply - got, 0);
      if (r <= 0) break;
      got += static_cast<size_t>(r);
    }
    answered = got == sizeof reply;
  }
  net::CloseSocket(fd);
  return answered;
}

std::string Executable(const std::string& name) {
  const std::string beside = OwnDirectory() + name;
  if (access(beside.c_str(), X_OK) == 0) return beside;
  return name;  // looked up on PATH
}

}  // namespace

bool IsLocalHost(const std::string& host) {
  in_addr address{};
  if (!Resolve(host, &address)) return false;
  if ((ntohl(address.s_addr) >> 24) == 127) return true;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = address;
  sa.sin_port = 0;
  const bool local = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return local;
}

std::string OwnDirectory() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "./";
  path[n] = '\0';
  std::string s(path);
  return s.substr(0, s.rfind('/') + 1);
}

LocalServers::~LocalServers() {
  StopAll();
}

bool LocalServers::Launch(const std::string& program, const std::vector<std::string>& args, bool prepend_path,
                          std::FILE* log, int stop_signal, bool capture, std::string* error) {
  int pipe_fds[2] = {-1, -1};
  if (capture && pipe2(pipe_fds, O_CLOEXEC) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  platform::LaunchOptions options;
  // A group of their own: a Ctrl+C at the terminal reaches the front end alone, which then
  // unregisters through the queue server before it ends the servers.
  options.own_session = false;
  options.own_group = true;
  options.default_signals = false;
  options.program_directory = false;
  const int out = capture ? pipe_fds[1] : log != nullptr ? fileno(log) : platform::kNullFd;
  options.stdout_fd = out;
  options.stderr_fd = out;
  if (prepend_path) {
    const std::string dir = OwnDirectory();
    const char* path = std::getenv("PATH");
    options.env.push_back("PATH=" + dir.substr(0, dir.size() - 1) + ":" +
                          (path != nullptr ? path : "/usr/bin:/bin"));
  }
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  const platform::LaunchResult launched = platform::LaunchProcess(words, options);
  const pid_t pid = launched.pid;
  const int rc = launched.error;
  std::string what = program.substr(program.rfind('/') + 1);
  for (const auto& a : args) what += " " + a;
  if (capture) close(pipe_fds[1]);
  if (pid < 0) {
    if (capture) close(pipe_fds[0]);
    *error = "cannot start " + what + ": " + std::strerror(rc);
    return false;
  }
  if (capture) fcntl(pipe_fds[0], F_SETFL, fcntl(pipe_fds[0], F_GETFL) | O_NONBLOCK);
  servers_.push_back(Server{what, pid, stop_signal, capture, 0, capture ? pipe_fds[0] : -1});
  return true;
}

bool LocalServers::Start(const Project& project, std::FILE* log, std::string* error) {
  struct Wanted {
    in_addr address;
    uint16_t port;
    bool queue;
  };
  std::vector<Wanted> wanted;
  const std::string qs_host = FieldText(project.server_host);
  in_addr address{};
  if (IsLocalHost(qs_host) && Resolve(qs_host, &address) &&
      !QueueServerAnswers(address, project.server_port)) {
    if (!Launch(Executable("ztrqs"), {"--port", std::to_string(project.server_port)}, false, log, SIGTERM,
                false, error))
      return false;
    wanted.push_back(Wanted{address, project.server_port, true});
  }
  std::set<std::pair<uint32_t, uint16_t>> done;
  for (int i = 0; i < project.count; ++i) {
    const UnitDefinition& u = project.units[i];
    const std::string host = FieldText(u.host);
    if (!IsLocalHost(host) || !Resolve(host, &address)) continue;
    // Every local name of this host reaches the same server.
    if (!done.insert({(ntohl(address.s_addr) >> 24) == 127 ? 0u : address.s_addr, u.port}).second) continue;
    if (RexecServerAnswers(address, u.port)) continue;
    if (!Launch(Executable("RUNHOSTSV"), {"-go", std::to_string(u.port)}, true, log, SIGINT, capture_rexec_,
                error))
      return false;
    servers_.back().rexec = true;
    servers_.back().port = u.port;
    wanted.push_back(Wanted{address, u.port, false});
  }

  const auto deadline = Clock::now() + std::chrono::milliseconds(kStartWaitMs);
  for (size_t i = 0; i < wanted.size(); ++i) {
    const Server& server = servers_[servers_.size() - wanted.size() + i];
    for (;;) {
      const Wanted& w = wanted[i];
      if (w.queue ? QueueServerAnswers(w.address, w.port) : RexecServerAnswers(w.address, w.port)) break;
      int status = 0;
      if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
        servers_[servers_.size() - wanted.size() + i].pid = -1;
        *error = server.what + " ended at once (exit code " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)) + ")";
        return false;
      }
      if (Clock::now() >= deadline) {
        *error = server.what + " does not answer";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  return true;
}

void LocalServers::StopAll() {
  for (auto& s : servers_) {
    if (s.pid <= 0) continue;
    kill(s.pid, s.stop_signal);
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStopWaitMs);
    int status = 0;
    pid_t r = 0;
    while ((r = waitpid(s.pid, &status, WNOHANG)) == 0 && Clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (r == 0) {
      kill(s.pid, SIGKILL);
      waitpid(s.pid, &status, 0);
    }
    s.pid = -1;
  }
  for (auto& s : servers_) {
    if (s.output_fd >= 0) close(s.output_fd);
    s.output_fd = -1;
  }
  servers_.clear();
}
