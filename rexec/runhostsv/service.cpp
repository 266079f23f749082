#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/system_log.h"
#include "rexec/runhostsv/runhostsv.h"

namespace rexec::runhostsv {

namespace {

platform::SystemLogSeverity ToSystem(rexec::Severity s) {
  switch (s) {
    case rexec::Severity::kInfo:
      return platform::SystemLogSeverity::kInfo;
    case rexec::Severity::kWarning:
      return platform::SystemLogSeverity::kWarning;
    case rexec::Severity::kError:
      break;
  }
  return platform::SystemLogSeverity::kError;
}

void Wake(int fd) {
  if (fd < 0) return;
  uint64_t one = 1;
  ssize_t w;
  do {
    w = write(fd, &one, sizeof one);
  } while (w < 0 && errno == EINTR);
}

// A thread that waits for the given (blocked) signals and hands each to a callback, until Finish().
class SignalThread {
 public:
  template <typename F>
  SignalThread(const sigset_t& signals, F on_signal) {
    signal_fd_ = signalfd(-1, &signals, SFD_CLOEXEC);
    quit_fd_ = eventfd(0, EFD_CLOEXEC);
    if (signal_fd_ < 0 || quit_fd_ < 0) return;
    thread_ = std::thread([this, on_signal] {
      for (;;) {
        pollfd p[2] = {{quit_fd_, POLLIN, 0}, {signal_fd_, POLLIN, 0}};
        if (poll(p, 2, -1) < 0) {
          if (errno == EINTR) continue;
          return;
        }
        if (p[0].revents != 0) return;
        signalfd_siginfo info{};
        if (read(signal_fd_, &info, sizeof info) == static_cast<ssize_t>(sizeof info))
          on_signal(static_cast<int>(info.ssi_signo));
      }
    });
  }
  ~SignalThread() { Finish(); }
  bool ok() const { return thread_.joinable(); }
  void Finish() {
    if (thread_.joinable()) {
      Wake(quit_fd_);
      thread_.join();
    }
    if (signal_fd_ >= 0) close(signal_fd_);
    if (quit_fd_ >= 0) close(quit_fd_);
    signal_fd_ = quit_fd_ = -1;
  }

 private:
  int signal_fd_ = -1;
  int quit_fd_ = -1;
  std::thread thread_;
};

// What the network layer says about itself in the first log line; here the kernel's name and release.
std::string SystemDescription() {
  utsname u{};
  if (uname(&u) != 0) return "Linux sockets";
  return std::string(u.sysname) + " " + u.release + " sockets";
}

std::string StatusMessage(ServiceState state, uint32_t exit_code, uint32_t wait_hint_ms,
                          uint32_t check_point) {
  char text[160];
  switch (state) {
    case ServiceState::kStartPending:
      std::snprintf(text, sizeof text, "STATUS=Start pending, check point %u\nEXTEND_TIMEOUT_USEC=%llu",
                    check_point, static_cast<unsigned long long>(wait_hint_ms) * 1000ull);
      break;
    case ServiceState::kRunning:
      std::snprintf(text, sizeof text, "READY=1\nSTATUS=Running");
      break;
    case ServiceState::kStopPending:
      std::snprintf(text, sizeof text, "STOPPING=1\nSTATUS=Stop pending, check point %u", check_point);
      break;
    case ServiceState::kStopped:
      std::snprintf(text, sizeof text, "STATUS=Stopped, exit code %u", exit_code);
      break;
  }
  return text;
}

}  // namespace

void ServiceLog::Write(rexec::Severity severity, std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (console_) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  } else {
    platform::SystemLogWrite(ToSystem(severity), line);
  }
}

void ServiceLog::WriteOutput(std::string_view line) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void ReportFailure(const char* text) {
  platform::SystemLogWrite(platform::SystemLogSeverity::kError, text);
  std::fprintf(stderr, "%s\n", text);
  std::fflush(stderr);
}

Service::Service(bool console_mode, uint16_t port, std::optional<platform::NotifySocket> notify)
    : console_mode_(console_mode), port_(port), notify_(std::move(notify)), log_(console_mode) {
  // Made before any signal can arrive, so an early Ctrl+C or SIGTERM is not lost.
  stop_fd_.store(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
}

Service::~Service() {
  int fd = stop_fd_.exchange(-1);
  if (fd >= 0) close(fd);
}

bool Service::ReportServiceStatus(ServiceState state, uint32_t exit_code, uint32_t wait_hint_ms) {
  if (console_mode_) return true;
  bool run_deferred_stop = false;
  bool sent;
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // The stop control runs on the other thread and can come after the listener has ended by
    // itself; once the service has reported itself stopped it says nothing more.
    if (stopped_reported_) return true;
    if (state == ServiceState::kStopped) stopped_reported_ = true;
    stop_accepted_ = state != ServiceState::kStartPending;
    state_ = state;
    uint32_t check_point = 0;
    if (state != ServiceState::kRunning && state != ServiceState::kStopped) check_point = check_point_++;
    int err = 0;
    sent = notify_ && notify_->Send(StatusMessage(state, exit_code, wait_hint_ms, check_point), &err);
    if (state == ServiceState::kRunning && stop_deferred_) {
      stop_deferred_ = false;
      run_deferred_stop = true;
    }
  }
  if (!sent) ReportFailure("SetServiceStatus");
  if (run_deferred_stop) ServiceControlStop();
  return sent;
}

void Service::ServiceControlStop() {
  {
    std::lock_guard<std::mutex> lock(status_mutex_);
    // SIGTERM cannot be refused the way a stop control can while the start is pending; it is kept
    // and carried out as soon as the service reports itself running.
    if (stopped_reported_) return;
    if (!stop_accepted_) {
      stop_deferred_ = true;
      return;
    }
  }
  ReportServiceStatus(ServiceState::kStopPending, 0, 0);
  ListenerStop();
}

void Service::ListenerStop() {
  log_.Logf(rexec::Severity::kInfo, "Stopping %s.", kServiceName);
  Wake(stop_fd_.load());
}

void Service::ConsoleBreak() {
  std::printf("Stopping %s.\n", kDisplayName);
  std::fflush(stdout);
  ListenerStop();
}

void Service::ServiceEntry() {
  if (ReportServiceStatus(ServiceState::kStartPending, 0, kStartWaitHintMs)) ListenerRun();
  ReportServiceStatus(ServiceState::kStopped, 0, 0);
}

void Service::ListenerRun() {
  using rexec::Severity;
  const auto pending = [this] {
    return ReportServiceStatus(ServiceState::kStartPending, 0, kStartWaitHintMs);
  };
  if (!pending()) return;
  const int stop_fd = stop_fd_.load();
  if (stop_fd < 0) return;
  if (!pending()) return;
  // No accept event is needed: poll() watches the listening socket itself.
  if (!pending() || !pending()) return;
  if (!ReportServiceStatus(ServiceState::kRunning, 0, 0)) return;

  log_.Logf(Severity::kInfo, "Running %s xx %s", SystemDescription().c_str(), "Running");

  platform::ListenStep step = platform::ListenStep::kNone;
  int err = 0;
  int listen_fd = platform::TcpListen(port_, rexec::kListenBacklog, &step, &err);
  if (listen_fd < 0) {
    if (step == platform::ListenStep::kSocket) log_.Logf(Severity::kError, "socket() error=%d ", err);
    if (step == platform::ListenStep::kBind) log_.Logf(Severity::kError, "bind() - error, nr %d", err);
    if (step == platform::ListenStep::kListen) log_.Logf(Severity::kError, "listen() error nr %d", err);
    listen_failed_ = true;
    return;
  }
  platform::SetBlocking(listen_fd, false, nullptr);
  // Read before the start is announced, so that whoever waits for that line has them all.
  rexec::AllowList allow;
  platform::LocalUserList local_users;
  rexec::LoadPeerRules(log_, &allow, &local_users);
  log_.Logf(Severity::kInfo, "%s Started on port: %d", kDisplayName, port_);
  // Port 0 leaves the choice to the system; whoever connects needs the one it chose.
  if (port_ == 0)
    log_.Logf(Severity::kInfo, "Listening on port %d, chosen by the system", platform::LocalPort(listen_fd));

  rexec::ProcessTable processes;
  rexec::ServeContext context;
  context.kind = rexec::ServerKind::kService;
  context.log = &log_;
  context.processes = &processes;
  context.allow = &allow;
  context.local_users = &local_users;
  // A local run reads every unit's lines from our stdout; tagged, they say whose they are.
  std::optional<rexec::TaggedOutput> output;
  const char* tag = std::getenv(rexec::kTagOutputVariable);
  if (tag != nullptr && std::string_view(tag) == "1") {
    output.emplace([this](std::string_view line) { log_.WriteOutput(line); });
    context.output = &*output;
  }

  // Every connection is read as its bytes come, beside the others, each with its own time limits.
  std::vector<rexec::Connection> connections;
  for (;;) {
    // The stop event comes first, so it wins when a connection is pending at the same time.
    // Always listening: a newcomer beyond the limits takes the place of the oldest open request.
    std::vector<pollfd> p = {{stop_fd, POLLIN, 0}, {processes.wait_fd(), POLLIN, 0}, {listen_fd, POLLIN, 0}};
    int timeout = -1;
    for (const auto& c : connections) {
      p.push_back({c.fd, POLLIN, 0});
      const int wait = rexec::WaitMs(c, context);
      if (timeout < 0 || wait < timeout) timeout = wait;
    }
    const size_t first_output = p.size();
    if (output) output->AppendPollFds(p);
    int ready = poll(p.data(), p.size(), timeout);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (p[0].revents != 0) break;
    // Output first, so that what a child printed comes before the line that reports its end.
    for (size_t i = first_output; i < p.size(); ++i)
      if (p[i].revents != 0) output->OnReadable(p[i].fd);
    if (p[1].revents != 0) rexec::ReapProcesses(processes, log_);
    // Each connection is looked at on every turn: one whose input came is read, one whose time ran
    // out is answered, the others return at once.
    for (size_t i = 0; i < connections.size();) {
      if (rexec::ContinueConnection(connections[i], context))
        connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(i));
      else
        ++i;
    }
    if (p[2].revents != 0) {
      rexec::Connection accepted;
      const rexec::ServeOutcome outcome = rexec::AcceptConnection(listen_fd, context, &accepted);
      if (outcome == rexec::ServeOutcome::kAcceptFailed) break;
      // The request may be in already; a complete one is served at once.
      if (outcome == rexec::ServeOutcome::kAccepted && !rexec::ContinueConnection(accepted, context)) {
        std::vector<const rexec::Connection*> open;
        for (const auto& c : connections) open.push_back(&c);
        if (const rexec::Connection* victim = rexec::ConnectionToDrop(open, accepted.peer_ip)) {
          auto it = connections.begin() + (victim - connections.data());
          rexec::DropConnection(*it, context);
          connections.erase(it);
        }
        connections.push_back(std::move(accepted));
      }
    }
  }
  for (auto& c : connections) rexec::AbandonConnection(c);
  platform::CloseSocket(listen_fd);
}

int RunInConsole(uint16_t port) {
  std::printf("Debugging %s running on port %d.\n", kDisplayName, port);
  std::printf("use Ctrl+C or Ctrl+Break to stop\n");
  std::fflush(stdout);

  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGQUIT);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Service service(true, port, std::nullopt);
  SignalThread breaks(signals, [&service](int) { service.ConsoleBreak(); });
  service.ListenerRun();
  breaks.Finish();
  // Whoever started it (a script, znrun --local) learns that nothing is served on the port.
  return service.listen_failed() ? 1 : 0;
}

int RunAsService(platform::NotifySocket notify, uint16_t port) {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  Service service(false, port, std::move(notify));
  // SIGTERM is the service manager's stop control; one that came before this line waits in the
  // signal mask and is taken now.
  SignalThread stops(signals, [&service](int) { service.ServiceControlStop(); });
  if (!stops.ok()) return 0;
  service.ServiceEntry();
  stops.Finish();
  // The reported exit code stays 0, as the service manager's protocol has it; the process's own
  // code tells the service manager that the service never served.
  return service.listen_failed() ? 1 : 0;
}

}  // namespace rexec::runhostsv
