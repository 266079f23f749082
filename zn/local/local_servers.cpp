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
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>
#include <thread>

#include "common/fixed_text.h"
#include "platform/end_with_parent.h"
#include "platform/net.h"
#include "platform/own_program.h"
#include "platform/process_launch.h"

using namespace common;
using namespace zn::core;

namespace zn::local {

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStartWaitMs = 10000;
constexpr int kStopWaitMs = 3000;

bool Resolve(const std::string& host, in_addr* address) {
  int err = 0;
  return platform::ResolveHost(host, address, &err);
}

// A queue server answers when it accepts a connection.
bool QueueServerAnswers(const in_addr& address, uint16_t port) {
  int err = 0;
  int fd = platform::TcpConnect(address, port, 300, &err);
  if (fd < 0) return false;
  platform::CloseSocket(fd);
  return true;
}

// A remote-execute server answers a kill request for the token 0, which no server ever issues, with
// its 4-byte reply; a bare connect and close would make it log a failed request for nothing.
bool RexecServerAnswers(const in_addr& address, uint16_t port) {
  int err = 0;
  int fd = platform::TcpConnect(address, port, 300, &err);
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
  platform::CloseSocket(fd);
  return answered;
}

// Whether something else holds the port now (a server that could not bind it ended).
bool PortTaken(uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  const bool taken = bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 && errno == EADDRINUSE;
  close(fd);
  return taken;
}

std::string Executable(const std::string& name) {
  const std::string beside = platform::OwnDirectory() + name;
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

LocalServers::~LocalServers() {
  StopAll();
}

bool LocalServers::Launch(const std::string& program, const std::vector<std::string>& args, bool rexec,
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
  if (end_with_this_process_) options.env.push_back(platform::EndWithParentEntry(stop_signal));
  options.stdout_fd = out;
  options.stderr_fd = out;
  if (rexec) {
    // The example programs beside the front end are found first.
    const std::string dir = platform::OwnDirectory();
    const char* path = std::getenv("PATH");
    options.env.push_back("PATH=" + dir.substr(0, dir.size() - 1) + ":" +
                          (path != nullptr ? path : "/usr/bin:/bin"));
    if (capture) options.env.push_back("ZENTHRA_REXEC_TAG_OUTPUT=1");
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
  servers_.push_back(Server{what, pid, stop_signal, rexec, 0, 0, capture ? pipe_fds[0] : -1});
  return true;
}

bool LocalServers::StartOne(bool rexec, uint16_t file_port, std::FILE* log, std::string* error) {
  in_addr loopback{};
  loopback.s_addr = htonl(INADDR_LOOPBACK);
  // A port free now may be taken before the server binds it; a few tries make that harmless.
  constexpr int kTries = 4;
  for (int attempt = 1;; ++attempt) {
    const uint16_t port = platform::FreeListenPorts();
    if (port == 0) {
      *error = std::string("no free port for a server of the run: ") + std::strerror(errno);
      return false;
    }
    const bool launched = rexec ? Launch(Executable("RUNHOSTSV"), {"-go", std::to_string(port)}, true, log,
                                         SIGINT, capture_rexec_, error)
                                : Launch(Executable("ztrqs"), {"--port", std::to_string(port)}, false, log,
                                         SIGTERM, false, error);
    if (!launched) return false;
    Server& server = servers_.back();
    server.port = port;
    server.file_port = file_port;
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartWaitMs);
    for (;;) {
      if (rexec ? RexecServerAnswers(loopback, port) : QueueServerAnswers(loopback, port)) return true;
      int status = 0;
      if (waitpid(server.pid, &status, WNOHANG) == server.pid) {
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        const std::string what = server.what;
        if (server.output_fd >= 0) close(server.output_fd);
        servers_.pop_back();
        if (PortTaken(port) && attempt < kTries) break;
        *error = PortTaken(port) ? what + " could not listen: port " + std::to_string(port) + " is in use"
                                 : what + " ended at once (exit code " + std::to_string(code) + ")";
        return false;
      }
      if (Clock::now() >= deadline) {
        *error = server.what + " does not answer";
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
}

bool LocalServers::Start(const Project& project, std::FILE* log, std::string* error) {
  const std::string qs_host = FieldText(project.server_host);
  hub_local_ = IsLocalHost(qs_host) && Resolve(qs_host, &hub_address_);
  if (hub_local_ && !StartOne(false, project.server_port, log, error)) return false;
  std::set<uint16_t> done;
  for (int i = 0; i < project.count; ++i) {
    const UnitDefinition& u = project.units[i];
    // Every local name of this host reaches the same server.
    if (!IsLocalHost(FieldText(u.host)) || !done.insert(u.port).second) continue;
    if (!StartOne(true, u.port, log, error)) return false;
  }
  return true;
}

PortOverride LocalServers::Ports() const {
  PortOverride ports;
  std::vector<std::pair<uint16_t, uint16_t>> rexec;  // the file's port, the run's
  for (const Server& s : servers_) {
    if (!s.rexec) ports.hub = s.port;
    if (s.rexec) rexec.emplace_back(s.file_port, s.port);
  }
  if (!rexec.empty()) {
    ports.rexec = [rexec](const std::string& host, uint16_t port) -> uint16_t {
      for (const auto& [file_port, own] : rexec)
        if (file_port == port && IsLocalHost(host)) return own;
      return 0;
    };
  }
  return ports;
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

}  // namespace zn::local
