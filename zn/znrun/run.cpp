// The run loop of znrun: register, start every unit, answer the queue server until the units are done.
#include "zn/znrun/run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <deque>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/framing.h"
#include "common/trace_log.h"
#include "zn/core/commands.h"
#include "zn/core/project_file.h"
#include "zn/core/queue_client.h"
#include "zn/core/rexec_client.h"
#include "zn/core/unit_map.h"
#include "zn/core/unit_screens.h"
#include "zn/local/local_servers.h"
#include "zn/znrun/headless_ui.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stop = 0;

enum class Outcome { kRunning, kCompleted, kFailed };

class Runner {
 public:
  Runner(const RunOptions& options, int stdin_fd, std::FILE* out, std::FILE* err)
      : options_(options), stdin_fd_(stdin_fd), out_(out), err_(err), ui_(out, err), console_(ui_) {
    ui_.Attach(&console_);
  }

  int Run();

 private:
  bool Load();
  bool StartUnits();
  void Loop();
  void Pump(int wait_ms);
  void ReadStdin();
  void DeliverKeys();
  Outcome Check();
  void Finish(bool completed);
  std::string NotCompleted() const;
  std::string Name(int i) const { return FieldText(console_.project.units[i].name); }

  const RunOptions& options_;
  int stdin_fd_;
  std::FILE* out_;
  std::FILE* err_;
  HeadlessUi ui_;
  Console console_;
  LocalServers servers_;
  std::deque<char> keys_;
  bool stdin_open_ = false;
  char last_key_ = '\n';
  std::string reason_;
  bool completed_ = false;
  std::string summary_;
};

bool Runner::Load() {
  Console& c = console_;
  SetRexecDefaults(c.tools_unit);
  ProjectDefaults(c);
  if (options_.project_file.size() >= sizeof c.project.path) {
    std::fprintf(err_, "znrun: the path %s is too long\n", options_.project_file.c_str());
    return false;
  }
  CopyField(c.project.path, options_.project_file);
  if (LoadStructure(c.project, c.project.path) != 0) {
    std::fprintf(err_, "znrun: can not read %s (missing, not readable and writable, or in use)\n",
                 options_.project_file.c_str());
    return false;
  }
  c.project.dirty = 0;
  if (c.project.count == 0) {
    std::fprintf(err_, "znrun: %s holds no units\n", options_.project_file.c_str());
    return false;
  }
  return true;
}

void Runner::Pump(int wait_ms) {
  Console& c = console_;
  pollfd fds[2];
  int n = 0;
  int queue_slot = -1, stdin_slot = -1;
  if (ui_.notify_fd() >= 0 && ui_.notify_fd() == c.queue.fd) {
    fds[n] = pollfd{c.queue.fd, POLLIN, 0};
    queue_slot = n++;
  }
  if (stdin_open_) {
    fds[n] = pollfd{stdin_fd_, POLLIN, 0};
    stdin_slot = n++;
  }
  int ready = poll(fds, static_cast<nfds_t>(n), wait_ms);
  if (ready <= 0) return;
  if (stdin_slot >= 0 && fds[stdin_slot].revents != 0) ReadStdin();
  if (queue_slot >= 0 && fds[queue_slot].revents != 0 && c.queue.connected()) {
    OnQueueSocketEvent(c, (fds[queue_slot].revents & POLLIN) ? QueueEvent::kRead : QueueEvent::kClose);
  }
}

void Runner::ReadStdin() {
  char buf[256];
  ssize_t r = read(stdin_fd_, buf, sizeof buf);
  if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
  if (r <= 0) {
    stdin_open_ = false;
    // The last line of a file without its line end is still a whole line of input.
    if (last_key_ != '\n') keys_.push_back('\n');
    return;
  }
  for (ssize_t i = 0; i < r; ++i) {
    keys_.push_back(buf[i]);
    last_key_ = buf[i];
  }
}

// Keys go, one line at a time, to the first unit that asked for input and has not had its line.
void Runner::DeliverKeys() {
  Console& c = console_;
  for (int i = 0; i < c.project.count && !keys_.empty(); ++i) {
    if (c.project.units[i].state != UNIT_SCANF || !ui_.WantsInput(Name(i))) continue;
    while (!keys_.empty() && c.queue.connected()) {
      const char ch = keys_.front();
      keys_.pop_front();
      ForwardKey(c, static_cast<unsigned char>(ch), i);
      if (ch == '\n') {
        ui_.InputGiven(Name(i));
        break;
      }
    }
  }
}

bool Runner::StartUnits() {
  Console& c = console_;
  for (int i = 0; i < c.project.count; ++i) {
    // Units the server already runs (an attached project) are not started twice.
    if (!ContextMenuEnabledFor(c.project.units[i].state)[5]) continue;
    c.selected_unit = i;
    DispatchCommand(c, IDM_U_REXEC);
    Pump(0);
    if (!c.queue.connected()) return false;
    if (c.project.units[i].state == UNIT_REXEC_FAILED) {
      reason_ = "the start of " + Name(i) + " failed";
      return false;
    }
  }
  c.selected_unit = -1;
  return true;
}

Outcome Runner::Check() {
  const Console& c = console_;
  if (!c.queue.connected()) {
    reason_ = "the connection to the queue server was lost";
    return Outcome::kFailed;
  }
  bool all = true;
  for (int i = 0; i < c.project.count; ++i) {
    const int state = c.project.units[i].state;
    const std::string name = Name(i);
    if (ui_.EverCompleted(name)) continue;
    all = false;
    if (state == UNIT_REXEC_FAILED) {
      reason_ = "the start of " + name + " failed";
      return Outcome::kFailed;
    }
    if (state == UNIT_START_TIMEOUT) {
      reason_ = name + " did not register in time";
      return Outcome::kFailed;
    }
    if ((state == UNIT_GHOST || state == UNIT_NO_SERVER) && ui_.EverStarted(name)) {
      reason_ = name + " lost its connection to the queue server";
      return Outcome::kFailed;
    }
    // Nothing more can come for a unit that asks for a line once the input has ended.
    if (state == UNIT_SCANF && ui_.WantsInput(name) && keys_.empty() && !stdin_open_) {
      reason_ = name + " waits for input and standard input has ended";
      return Outcome::kFailed;
    }
  }
  return all ? Outcome::kCompleted : Outcome::kRunning;
}

void Runner::Loop() {
  const bool limited = options_.timeout_s > 0;
  const auto deadline = Clock::now() + std::chrono::seconds(options_.timeout_s);
  for (;;) {
    DeliverKeys();
    const Outcome o = Check();
    if (o == Outcome::kCompleted) return Finish(true);
    if (o == Outcome::kFailed) return Finish(false);
    if (g_stop) {
      reason_ = "the run was interrupted";
      return Finish(false);
    }
    int wait = 200;
    if (limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        reason_ = "the time limit of " + std::to_string(options_.timeout_s) + " s passed";
        return Finish(false);
      }
      if (left < wait) wait = static_cast<int>(left);
    }
    Pump(wait);
  }
}

std::string Runner::NotCompleted() const {
  std::string list;
  for (int i = 0; i < console_.project.count; ++i) {
    if (ui_.EverCompleted(Name(i))) continue;
    if (!list.empty()) list += ", ";
    list += Name(i) + " (" + TrimmedStateName(console_.project.units[i].state) + ")";
  }
  return list;
}

void Runner::Finish(bool completed) {
  Console& c = console_;
  completed_ = completed;
  ui_.FlushLines();
  // What the units reached is kept now: the unregistration that follows turns them all NO ZUZI.
  ui_.set_quiet(true);
  if (completed) {
    summary_ = "znrun: all " + std::to_string(c.project.count) + " units of " + FieldText(c.project.name) +
               " completed\n";
    return;
  }
  summary_ = "znrun: " + reason_ + "; did not complete: " + NotCompleted() + "\n";
  if (!options_.keep) {
    // Units still running would outlive the project; the ones this run started are ended.
    for (int i = 0; i < c.project.count; ++i) {
      UnitDefinition& u = c.project.units[i];
      if (u.process_handle != 0 && !ui_.EverCompleted(Name(i))) KillUnit(c, u);
    }
  }
}

int Runner::Run() {
  if (!Load()) return kRunSetupFailed;
  if (options_.local) {
    std::string error;
    if (!servers_.Start(console_.project, options_.verbose ? err_ : nullptr, &error)) {
      std::fprintf(err_, "znrun: --local: %s\n", error.c_str());
      return kRunSetupFailed;
    }
  }
  Console& c = console_;
  DispatchCommand(c, IDM_PROJECT_REGISTER);
  if (!c.queue.connected()) {
    std::fprintf(err_, "znrun: project %s is not registered with %s:%d\n", FieldText(c.project.name).c_str(),
                 FieldText(c.project.server_host).c_str(), c.project.server_port);
    return kRunSetupFailed;
  }
  stdin_open_ = stdin_fd_ >= 0;

  bool ok = StartUnits();
  if (ok) {
    Loop();
  } else {
    if (reason_.empty()) reason_ = "the connection to the queue server was lost";
    Finish(false);
  }
  const bool completed = completed_;

  if (c.queue.connected()) {
    if (options_.keep) {
      DispatchCommand(c, IDM_PROJECT_DISCONNECT);
    } else {
      DispatchCommand(c, IDM_PROJECT_UNREGISTER);
      // The server reports every unit gone and then the end of the unregistration, which disconnects.
      const auto deadline = Clock::now() + std::chrono::milliseconds(4 * kPeerTimeoutMs);
      while (c.queue.connected() && Clock::now() < deadline) Pump(100);
      if (c.queue.connected()) DispatchCommand(c, IDM_PROJECT_DISCONNECT);
    }
  }
  servers_.StopAll();
  std::fputs(summary_.c_str(), completed ? out_ : err_);
  std::fflush(out_);
  std::fflush(err_);
  return completed ? kRunCompleted : kRunUnitsFailed;
}

}  // namespace

void RequestRunStop() {
  g_stop = 1;
}

int RunProject(const RunOptions& options, int stdin_fd, std::FILE* out, std::FILE* err) {
  if (options.verbose) {
    TraceLogStore& store = TraceLogInstance();
    store.set_listener([&store, err] {
      std::fprintf(err, "log: %s\n", store.line(store.count() - 1));
      std::fflush(err);
    });
  }
  Runner runner(options, stdin_fd, out, err);
  const int code = runner.Run();
  TraceLogInstance().set_listener(nullptr);
  return code;
}
