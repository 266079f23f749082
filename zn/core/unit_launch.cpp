// The console's own launchers and the unit each token belongs to.
#include "zn/core/unit_launch.h"

#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <memory>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "platform/net.h"
#include "platform/process_launch.h"
#include "zn/core/console.h"
#include "zn/core/queue_client.h"
#include "zn/launch/srun_launcher.h"
#include "zn/launch/ssh_launcher.h"

using namespace common;

namespace zn::core {

using zn::launch::HubReach;
using zn::launch::HubReachCheck;
using zn::launch::LaunchKind;

namespace {

// The hub counts a console that owes it an answer for kPeerTimeoutMs as gone, and a tool may take
// longer than that to start a unit (a busy controller, a slow login): meanwhile what the hub sends is
// answered as the front end's loop would.
void AnswerHubWhileWaiting(Console& c) {
  if (!c.queue.connected()) return;
  pollfd p{c.queue.fd, POLLIN, 0};
  if (poll(&p, 1, 0) > 0) QueueSocketReady(c);
}

}  // namespace

// Made on first use: a console that never starts a unit this way starts no tool and reads no setting.
class ConsoleLaunchers {
 public:
  explicit ConsoleLaunchers(Console& c) : console_(c), epoll_fd_(epoll_create1(EPOLL_CLOEXEC)) {}
  ~ConsoleLaunchers() {
    // The launchers kill what they still run before the descriptor they are watched by goes.
    srun_.reset();
    ssh_.reset();
    if (epoll_fd_ >= 0) close(epoll_fd_);
  }
  ConsoleLaunchers(const ConsoleLaunchers&) = delete;
  ConsoleLaunchers& operator=(const ConsoleLaunchers&) = delete;

  int fd() const { return epoll_fd_; }

  zn::launch::Launcher& For(LaunchKind kind) {
    if (kind == LaunchKind::kSrun) {
      if (!srun_) Watch(srun_ = std::make_unique<zn::launch::SrunLauncher>());
      return *srun_;
    }
    if (!ssh_) {
      zn::launch::SshLauncher::Options options;
      // Where the site's or the user's own ssh configuration is not the one to use (a private sshd,
      // a jump host for the cluster).
      if (const char* config = std::getenv("ZENTHRA_SSH_CONFIG"); config != nullptr && *config != '\0')
        options.ssh_options = {"-F", config};
      Watch(ssh_ = std::make_unique<zn::launch::SshLauncher>(options));
    }
    return *ssh_;
  }
  zn::launch::Launcher* Existing(LaunchKind kind) const {
    if (kind == LaunchKind::kSrun) return srun_.get();
    if (kind == LaunchKind::kSsh) return ssh_.get();
    return nullptr;
  }

  struct Started {
    std::string unit;
    LaunchKind kind;
  };
  std::map<uint32_t, Started> started;

  // A start or a kill is under way: a front end's nested event loop (a box shown while the hub is
  // answered) must not service the launcher that waits, and the watch is quiet meanwhile, so that a
  // level-triggered notifier does not fire over and over for what nobody may take.
  bool busy() const { return busy_; }
  void SetBusy(bool busy) {
    busy_ = busy;
    for (zn::launch::Launcher* launcher : {Existing(LaunchKind::kSrun), Existing(LaunchKind::kSsh)}) {
      if (launcher != nullptr) Control(busy ? EPOLL_CTL_DEL : EPOLL_CTL_ADD, launcher->WatchFd());
    }
  }

 private:
  template <typename L>
  void Watch(const std::unique_ptr<L>& launcher) {
    launcher->set_wait_hook([this] { AnswerHubWhileWaiting(console_); });
    Control(EPOLL_CTL_ADD, launcher->WatchFd());
  }
  void Control(int op, int fd) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    epoll_ctl(epoll_fd_, op, fd, &event);
  }

  Console& console_;
  bool busy_ = false;
  int epoll_fd_;
  std::unique_ptr<zn::launch::SrunLauncher> srun_;
  std::unique_ptr<zn::launch::SshLauncher> ssh_;
};

namespace {

ConsoleLaunchers& Launchers(Console& c) {
  if (!c.launchers) c.launchers = std::make_shared<ConsoleLaunchers>(c);
  return *c.launchers;
}

zn::launch::HostField FieldOf(const UnitDefinition& unit) {
  return zn::launch::ParseHostField(FieldText(unit.host));
}

class BusyWhile {
 public:
  explicit BusyWhile(ConsoleLaunchers& launchers) : launchers_(launchers) { launchers_.SetBusy(true); }
  ~BusyWhile() { launchers_.SetBusy(false); }
  BusyWhile(const BusyWhile&) = delete;
  BusyWhile& operator=(const BusyWhile&) = delete;

 private:
  ConsoleLaunchers& launchers_;
};

class EventSink : public zn::launch::LaunchSink {
 public:
  EventSink(ConsoleLaunchers& launchers, LaunchKind kind, std::vector<LaunchEvent>& events)
      : launchers_(launchers), kind_(kind), events_(events) {}
  void UnitOutput(uint32_t token, const std::string& line) override {
    LaunchEvent e{LaunchEvent::Kind::kOutput, token, UnitOf(token), kind_, line, -1};
    events_.push_back(std::move(e));
  }
  void UnitEnded(uint32_t token, int exit_code) override {
    LaunchEvent e{LaunchEvent::Kind::kEnded, token, UnitOf(token), kind_, "", exit_code};
    events_.push_back(std::move(e));
    launchers_.started.erase(token);
  }

 private:
  std::string UnitOf(uint32_t token) const {
    auto it = launchers_.started.find(token);
    return it != launchers_.started.end() ? it->second.unit : std::string();
  }
  ConsoleLaunchers& launchers_;
  LaunchKind kind_;
  std::vector<LaunchEvent>& events_;
};

bool Resolves(const std::string& host) {
  in_addr address{};
  int err = 0;
  return platform::ResolveHost(host, &address, &err);
}

// The hub's address as the units are handed it: the one the connection resolved, or, before there is
// one, the header's name resolved now (a host name this machine maps to 127.0.1.1 is loopback too).
std::string HubAddressForUnits(const Console& c) {
  const std::string named = FieldText(c.project.server_host);
  if (zn::launch::IsLoopbackName(named)) return named;
  if (c.queue.connected()) return FieldText(c.queue.address_text);
  in_addr address{};
  int err = 0;
  if (platform::ResolveHost(named, &address, &err)) return platform::DottedAddress(address);
  return named;
}

}  // namespace

// What a front end does not show its own way goes to the trace log (zncon's trace window).
void ConsoleUi::LaunchedUnitOutput(int index, const std::string& line) {
  (void)index;
  TraceLog("%s", line.c_str());
}

void ConsoleUi::LaunchedUnitEnded(int index, const std::string& unit, int exit_code) {
  (void)index;
  TraceLog("%s ended, %s", unit.c_str(), LaunchedEndText(exit_code).c_str());
}

bool IsLaunchedHost(const UnitDefinition& unit) {
  return FieldOf(unit).kind != LaunchKind::kRexec;
}

StartResult LaunchUnitProgram(Console& c, UnitDefinition& unit, const std::string& command_text) {
  unit.process_handle = 0;
  const zn::launch::HostField field = FieldOf(unit);
  const char* tool = zn::launch::LaunchKindName(field.kind);
  zn::launch::StartRequest request;
  request.words = platform::SplitCommandText(command_text);
  request.project = FieldText(c.project.name);
  request.unit = FieldText(unit.name);
  request.target = field.target;
  request.port = unit.port;
  request.user = FieldText(unit.user);
  TraceLog("%s(%s)...", tool, field.target.empty() ? "any node" : field.target.c_str());

  ConsoleLaunchers& launchers = Launchers(c);
  zn::launch::Launcher& launcher = launchers.For(field.kind);
  zn::launch::StartResult started;
  {
    BusyWhile busy(launchers);
    started = launcher.Start(request);
  }
  StartResult r;
  if (!started.ok) {
    TraceLog("error: %s", started.cause.c_str());
    r.cause = StartCause::kLauncherRefused;
    r.error = started.error;
    r.text = started.cause;
    return r;
  }
  TraceLog("success: PID:%X", started.token);
  launchers.started[started.token] = {request.unit, field.kind};
  unit.process_handle = started.token;
  r.token = started.token;
  r.cause = StartCause::kStarted;
  return r;
}

uint32_t KillLaunchedUnit(Console& c, UnitDefinition& unit) {
  const zn::launch::HostField field = FieldOf(unit);
  TraceLog("kill(%s) PID=%X...", zn::launch::LaunchKindName(field.kind), unit.process_handle);
  zn::launch::Launcher* launcher = c.launchers ? c.launchers->Existing(field.kind) : nullptr;
  bool killed = false;
  if (launcher != nullptr && unit.process_handle != 0) {
    BusyWhile busy(*c.launchers);
    killed = launcher->Kill(unit.process_handle);
  }
  if (!killed) {
    TraceLog("error: could not destroy");
    return 0;
  }
  TraceLog("success: PID:%X destroyed", unit.process_handle);
  unit.process_handle = 0;
  return 1;
}

int LaunchWatchFd(Console& c) {
  return Launchers(c).fd();
}

std::vector<LaunchEvent> ServiceLaunches(Console& c) {
  std::vector<LaunchEvent> events;
  if (!c.launchers || c.launchers->busy()) return events;
  ConsoleLaunchers& launchers = *c.launchers;
  // Nothing to take from the descriptor itself: it is level-triggered on the launchers' own.
  for (LaunchKind kind : {LaunchKind::kSrun, LaunchKind::kSsh}) {
    zn::launch::Launcher* launcher = launchers.Existing(kind);
    if (launcher == nullptr) continue;
    EventSink sink(launchers, kind, events);
    launcher->Service(sink);
  }
  for (const LaunchEvent& e : events) {
    int index = -1;
    for (int i = 0; i < c.project.count && index < 0; ++i)
      if (FieldText(c.project.units[i].name) == e.unit) index = i;
    if (e.kind == LaunchEvent::Kind::kOutput) {
      c.ui->LaunchedUnitOutput(index, e.line);
    } else {
      c.timeline.Ended(index, e.exit_code);
      c.ui->LaunchedUnitEnded(index, e.unit, e.exit_code);
    }
  }
  return events;
}

size_t LaunchedRunning(const Console& c) {
  return c.launchers ? c.launchers->started.size() : 0;
}

std::string LaunchedEndText(int exit_code) {
  return exit_code < 0 ? "an end not known" : "exit code " + std::to_string(exit_code);
}

HubReachCheck UnitHubReach(const Console& c, const UnitDefinition& unit) {
  const zn::launch::HostField field = FieldOf(unit);
  if (field.kind != LaunchKind::kSrun && !field.target.empty() && !Resolves(field.target)) return {};
  return zn::launch::CheckHubReach(HubAddressForUnits(c), FieldText(unit.name), FieldText(unit.host));
}

std::vector<HubReachCheck> ProjectHubReach(const Console& c) {
  std::vector<HubReachCheck> checks;
  for (int i = 0; i < c.project.count; ++i) {
    HubReachCheck check = UnitHubReach(c, c.project.units[i]);
    if (check.verdict != HubReach::kOk) checks.push_back(std::move(check));
  }
  return checks;
}

}  // namespace zn::core
