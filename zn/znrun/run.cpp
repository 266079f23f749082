// The run loop of znrun: register, start every unit, answer the queue server until the units are done.
#include "zn/znrun/run.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <deque>
#include <map>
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
#include "zn/znrun/run_checks.h"

namespace {

using Clock = std::chrono::steady_clock;

volatile std::sig_atomic_t g_stop = 0;

enum class Outcome { kRunning, kCompleted, kFailed };

// What this run knows of a unit beyond its record, by name (a refresh may reorder the records).
struct UnitRun {
  uint32_t token = 0;  // the token of the start this run made, 0 if it made none
  std::string start_failure;
  std::string ended;  // how its program ended, as a local remote-execute server reported it
};

class Runner {
 public:
  Runner(const RunOptions& options, int stdin_fd, std::FILE* out, std::FILE* err)
      : options_(options), stdin_fd_(stdin_fd), out_(out), err_(err), ui_(out, err), console_(ui_) {
    ui_.Attach(&console_);
  }

  int Run();
  // Every line the console's core logs.
  void OnTraceLine(const char* line);

 private:
  bool Load();
  bool Register();
  bool RegisterAfresh();
  void UnregisterAndWait();
  bool StartUnits();
  void Loop();
  void Pump(int wait_ms);
  void ReadStdin();
  void ReadServer(LocalServers::Server& server);
  void OnServerLine(const LocalServers::Server& server, const std::string& line);
  void DeliverKeys();
  Outcome Check();
  void Finish(int code);
  void End();
  std::string NotCompleted() const;
  std::string Summary() const;
  std::string Name(int i) const { return FieldText(console_.project.units[i].name); }
  int SetupFailed(const std::string& message);

  const RunOptions& options_;
  int stdin_fd_;
  std::FILE* out_;
  std::FILE* err_;
  HeadlessUi ui_;
  Console console_;
  Project file_;  // the project as the file has it
  LocalServers servers_;
  std::deque<char> keys_;
  bool stdin_open_ = false;
  char last_key_ = '\n';
  std::string reason_;
  int code_ = kRunCompleted;
  bool attached_ = false;
  std::map<std::string, UnitRun> runs_;
  std::map<int, std::string> partial_output_;  // per server output fd
  std::vector<std::string>* capture_ = nullptr;
  std::vector<std::string> final_states_;
  Clock::time_point began_ = Clock::now();
};

int Runner::SetupFailed(const std::string& message) {
  std::fprintf(err_, "znrun: %s\n", message.c_str());
  std::fflush(err_);
  return kRunSetupFailed;
}

void Runner::OnTraceLine(const char* line) {
  if (options_.verbose) {
    std::fprintf(err_, "log: %s\n", line);
    std::fflush(err_);
  }
  if (capture_ != nullptr) capture_->push_back(line);
}

bool Runner::Load() {
  Console& c = console_;
  SetRexecDefaults(c.tools_unit);
  ProjectDefaults(c);
  if (options_.project_file.size() >= sizeof c.project.path) {
    SetupFailed("the path " + options_.project_file + " is too long");
    return false;
  }
  CopyField(c.project.path, options_.project_file);
  std::vector<LoadProblem> problems;
  if (LoadStructure(c.project, c.project.path, &problems) != 0) {
    SetupFailed("can not read " + options_.project_file + " (missing, not readable and writable, or in use)");
    return false;
  }
  c.project.dirty = 0;
  // A file half of which would run is refused whole: the user meant every line.
  if (!problems.empty()) {
    for (const LoadProblem& p : problems)
      std::fprintf(err_, "znrun: %s: %s\n", options_.project_file.c_str(), LoadProblemText(p).c_str());
    SetupFailed(options_.project_file + ": " + std::to_string(problems.size()) +
                (problems.size() == 1 ? " line does" : " lines do") +
                " not say a unit as the queue server takes it; nothing was registered");
    return false;
  }
  if (c.project.count == 0) {
    SetupFailed(options_.project_file + " holds no units");
    return false;
  }
  file_ = c.project;
  return true;
}

void Runner::UnregisterAndWait() {
  Console& c = console_;
  AsyncOff(c);
  ProjectUnregister(c);
  SocketAsyncOn(c);
  // The server reports every unit gone and then the end of the unregistration, which disconnects.
  const auto deadline = Clock::now() + std::chrono::milliseconds(4 * kPeerTimeoutMs);
  while (c.queue.connected() && Clock::now() < deadline) Pump(100);
  if (c.queue.connected()) ProjectDisconnect(c);
}

bool Runner::RegisterAfresh() {
  Console& c = console_;
  AsyncOff(c);
  const int r = ProjectRegister(c);
  if (r == 0) {
    SocketAsyncOn(c);
    return true;
  }
  if (r == 1) {
    ProjectDisconnect(c);
    ui_.MessageBox("Register Project",
                   "Can not establish connection with ZN Queue Server\n" + FieldText(c.project.server_host) +
                       ":" + std::to_string(c.project.server_port),
                   MsgIcon::kError, MsgButtons::kOk);
  } else if (c.queue.connected()) {
    ProjectDisconnect(c);
  }
  return false;
}

// Registers the file's project. One already registered is taken over only with --attach and only
// when it is the file's; without it, it is replaced when none of its units is live.
bool Runner::Register() {
  Console& c = console_;
  const std::string where = FieldText(c.project.server_host) + ":" + std::to_string(c.project.server_port);
  const std::string name = FieldText(c.project.name);
  AsyncOff(c);
  const int r = ProjectRegister(c);
  if (r != MSG_PROJECT_EXISTS) {
    if (c.queue.connected()) SocketAsyncOn(c);
    if (r == 0) return true;
    if (r == 1) {
      ProjectDisconnect(c);
      ui_.MessageBox("Register Project", "Can not establish connection with ZN Queue Server\n" + where,
                     MsgIcon::kError, MsgButtons::kOk);
    }
    return false;
  }
  // What is registered is looked at first; nothing of it is shown as this run's states.
  ui_.set_quiet(true);
  if (ProjectRefresh(c) != 0) {
    ProjectDisconnect(c);
    ui_.set_quiet(false);
    SetupFailed("project " + name + " is registered on " + where + " but could not be read from there");
    return false;
  }
  const std::vector<std::string> differences = ProjectDifferences(file_, c.project);
  std::string live;
  for (int i = 0; i < c.project.count; ++i) {
    if (!IsLiveState(c.project.units[i].state)) continue;
    live += (live.empty() ? "" : ", ") + Name(i) + " (" + TrimmedStateName(c.project.units[i].state) + ")";
  }
  if (options_.attach) {
    if (!differences.empty()) {
      ProjectDisconnect(c);
      for (const auto& d : differences)
        std::fprintf(err_, "znrun: registered project %s on %s: %s\n", name.c_str(), where.c_str(),
                     d.c_str());
      SetupFailed("the project " + name + " registered on " + where +
                  " is not the one in the file; nothing was started from it");
      return false;
    }
    std::fprintf(err_, "znrun: attached to project %s on %s\n", name.c_str(), where.c_str());
    attached_ = true;
    ui_.Forget();
    ui_.set_quiet(false);
    SocketAsyncOn(c);
    // The states it has now are this run's first; a unit in SCANF asks for its line.
    for (int i = 0; i < c.project.count; ++i) ui_.UnitStateReported(i);
    return true;
  }
  if (!live.empty()) {
    ProjectDisconnect(c);
    SetupFailed("project " + name + " is already running on the queue server " + where + " (" + live +
                "); --attach takes that run over");
    return false;
  }
  std::fprintf(err_, "znrun: project %s was registered on %s with no unit live; it is registered afresh\n",
               name.c_str(), where.c_str());
  SocketAsyncOn(c);
  UnregisterAndWait();
  c.project = file_;
  ui_.Forget();
  ui_.set_quiet(false);
  return RegisterAfresh();
}

// Every unit that can start is started; each that cannot is named with its cause.
bool Runner::StartUnits() {
  Console& c = console_;
  std::vector<std::string> failed;
  for (int i = 0; i < c.project.count; ++i) {
    UnitDefinition& u = c.project.units[i];
    const std::string name = Name(i);
    // Units the server already runs (an attached project) or that completed are not started again.
    if (!ContextMenuEnabledFor(u.state)[5] || ui_.EverCompleted(name)) continue;
    // Only ever the file's host and command line, whatever the server's record says.
    for (int j = 0; j < file_.count; ++j) {
      const UnitDefinition& f = file_.units[j];
      if (FieldText(f.name) != name) continue;
      CopyField(u.host, FieldText(f.host));
      u.port = f.port;
      CopyField(u.command_line, FieldText(f.command_line));
    }
    std::vector<std::string> lines;
    capture_ = &lines;
    c.selected_unit = i;
    DispatchCommand(c, IDM_U_REXEC);
    capture_ = nullptr;
    // The token as the server replied it: a state report crossing the start may replace the record.
    uint32_t token = 0;
    for (const auto& line : lines)
      if (line.rfind("success: PID:", 0) == 0)
        token = static_cast<uint32_t>(std::strtoul(line.c_str() + 13, nullptr, 16));
    // Known before anything more is read: the server may report the program's end at once.
    if (token != 0) runs_[name].token = token;
    Pump(0);
    if (!c.queue.connected()) return false;
    if (c.project.units[i].state == UNIT_REXEC_FAILED) {
      UnitRun& run = runs_[name];
      run.start_failure = StartFailureCause(lines, FieldText(u.host), u.port);
      std::fprintf(err_, "znrun: %s could not start: %s\n", name.c_str(), run.start_failure.c_str());
      failed.push_back(name);
    }
  }
  c.selected_unit = -1;
  std::fflush(err_);
  if (failed.empty()) return true;
  std::string names;
  for (const auto& n : failed) names += (names.empty() ? "" : ", ") + n;
  reason_ = failed.size() == 1 ? "the start of " + names + " failed"
                               : std::to_string(failed.size()) + " units could not start (" + names + ")";
  return false;
}

void Runner::Pump(int wait_ms) {
  Console& c = console_;
  std::vector<pollfd> fds;
  int queue_slot = -1, stdin_slot = -1;
  if (ui_.notify_fd() >= 0 && ui_.notify_fd() == c.queue.fd) {
    queue_slot = static_cast<int>(fds.size());
    fds.push_back(pollfd{c.queue.fd, POLLIN, 0});
  }
  if (stdin_open_) {
    stdin_slot = static_cast<int>(fds.size());
    fds.push_back(pollfd{stdin_fd_, POLLIN, 0});
  }
  const size_t first_server = fds.size();
  for (const auto& s : servers_.servers())
    if (s.output_fd >= 0) fds.push_back(pollfd{s.output_fd, POLLIN, 0});
  const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), wait_ms);
  if (ready <= 0) return;
  size_t k = first_server;
  for (auto& s : servers_.servers()) {
    if (s.output_fd < 0) continue;
    if (fds[k++].revents != 0) ReadServer(s);
  }
  if (stdin_slot >= 0 && fds[stdin_slot].revents != 0) ReadStdin();
  if (queue_slot >= 0 && fds[queue_slot].revents != 0 && c.queue.connected()) {
    OnQueueSocketEvent(c, (fds[queue_slot].revents & POLLIN) ? QueueEvent::kRead : QueueEvent::kClose);
  }
}

void Runner::ReadServer(LocalServers::Server& server) {
  char buf[4096];
  const ssize_t r = read(server.output_fd, buf, sizeof buf);
  if (r < 0 && (errno == EINTR || errno == EAGAIN)) return;
  std::string& partial = partial_output_[server.output_fd];
  if (r <= 0) {
    if (!partial.empty()) OnServerLine(server, partial);
    partial.clear();
    close(server.output_fd);
    server.output_fd = -1;
    return;
  }
  for (ssize_t i = 0; i < r; ++i) {
    if (buf[i] == '\n') {
      OnServerLine(server, partial);
      partial.clear();
    } else if (partial.size() < 4096) {
      partial.push_back(buf[i]);
    }
  }
}

// The server's lines about this project's units are passed on, and everything that is not one of its
// lines came from a unit program; the server's other lines only with --verbose.
void Runner::OnServerLine(const LocalServers::Server& server, const std::string& line) {
  const std::string project = FieldText(file_.name);
  const std::string mark = "rexec " + std::to_string(server.port) + ": ";
  const RexecLine r = ClassifyRexecLine(line);
  switch (r.kind) {
    case RexecLine::Kind::kUnitOutput:
      std::fprintf(out_, "unit output: %s\n", line.c_str());
      break;
    case RexecLine::Kind::kExecution: {
      bool ours = false;
      for (int i = 0; i < file_.count && !ours; ++i)
        ours = CommandIsUnit(r.command, project, FieldText(file_.units[i].name));
      if (ours || options_.verbose) std::fprintf(out_, "%s%s\n", mark.c_str(), line.c_str());
      break;
    }
    case RexecLine::Kind::kEnded: {
      std::string unit;
      for (int i = 0; i < console_.project.count && unit.empty(); ++i) {
        const UnitDefinition& u = console_.project.units[i];
        auto it = runs_.find(Name(i));
        if (it != runs_.end() && it->second.token == r.token && u.port == server.port) unit = Name(i);
      }
      if (!unit.empty()) runs_[unit].ended = r.end;
      if (!unit.empty() || options_.verbose) std::fprintf(out_, "%s%s\n", mark.c_str(), line.c_str());
      break;
    }
    case RexecLine::Kind::kServer:
      if (options_.verbose) std::fprintf(out_, "%s%s\n", mark.c_str(), line.c_str());
      break;
  }
  std::fflush(out_);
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
    if (auto it = runs_.find(name); it != runs_.end() && !it->second.ended.empty()) {
      reason_ = name + " ended with " + it->second.ended + " without completing";
      return Outcome::kFailed;
    }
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
  const auto deadline = began_ + std::chrono::seconds(options_.timeout_s);
  for (;;) {
    DeliverKeys();
    const Outcome o = Check();
    if (o == Outcome::kCompleted) return Finish(kRunCompleted);
    if (o == Outcome::kFailed) return Finish(kRunUnitsFailed);
    if (g_stop != 0) {
      reason_ = g_stop == SIGTERM ? "the run was terminated" : "the run was interrupted";
      return Finish(g_stop == SIGTERM ? kRunTerminated : kRunInterrupted);
    }
    int wait = 200;
    if (limited) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) {
        reason_ = "the time limit of " + std::to_string(options_.timeout_s) + " s passed";
        return Finish(kRunTimedOut);
      }
      if (left < wait) wait = static_cast<int>(left);
    }
    Pump(wait);
  }
}

std::string Runner::NotCompleted() const {
  std::string list;
  // The states the run ended with: by now the unregistration may have turned them all NO ZUZI.
  for (int i = 0; i < console_.project.count; ++i) {
    if (ui_.EverCompleted(Name(i))) continue;
    if (!list.empty()) list += ", ";
    const std::string state = i < static_cast<int>(final_states_.size())
                                  ? final_states_[i]
                                  : TrimmedStateName(console_.project.units[i].state);
    list += Name(i) + " (" + state + ")";
  }
  return list;
}

void Runner::Finish(int code) {
  Console& c = console_;
  code_ = code;
  ui_.FlushLines();
  // What the units reached is kept now: the unregistration that follows turns them all NO ZUZI.
  ui_.set_quiet(true);
  for (int i = 0; i < c.project.count; ++i) {
    const std::string name = Name(i);
    final_states_.push_back(ui_.EverCompleted(name) ? "COMPLETED"
                                                    : TrimmedStateName(c.project.units[i].state));
  }
  if (code == kRunCompleted || options_.keep) return;
  // Units still running would outlive the project; the ones this run started are ended, and only those.
  for (int i = 0; i < c.project.count; ++i) {
    UnitDefinition& u = c.project.units[i];
    auto it = runs_.find(Name(i));
    if (it == runs_.end() || it->second.token == 0 || ui_.EverCompleted(Name(i))) continue;
    u.process_handle = it->second.token;
    KillUnit(c, u);
  }
}

std::string Runner::Summary() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began_).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f s", static_cast<double>(ms) / 1000.0);
  const std::string name = FieldText(console_.project.name);
  std::string s = "znrun: " + name + " after " + elapsed + ":\n";
  // The ends of the units' programs may have come in after the run ended; they are told all the same.
  for (int i = 0; i < console_.project.count && i < static_cast<int>(final_states_.size()); ++i) {
    std::string line = Name(i) + ": " + final_states_[i];
    if (auto it = runs_.find(Name(i)); it != runs_.end()) {
      if (!it->second.start_failure.empty()) line += ", " + it->second.start_failure;
      if (!it->second.ended.empty()) line += ", ended with " + it->second.ended;
    }
    s += "znrun:   " + line + "\n";
  }
  const int n = console_.project.count;
  if (code_ == kRunCompleted) {
    s += n == 1 ? "znrun: the unit of " + name + " completed\n"
                : "znrun: all " + std::to_string(n) + " units of " + name + " completed\n";
  } else {
    s += "znrun: " + reason_ + "; did not complete: " + NotCompleted() + "\n";
  }
  return s;
}

// Leaves the queue server: unregistered, unless the project is to be kept or belongs to a run of
// someone else whose units still work.
void Runner::End() {
  Console& c = console_;
  if (!c.queue.connected()) return;
  std::string others;
  if (attached_) {
    for (int i = 0; i < c.project.count; ++i) {
      auto it = runs_.find(Name(i));
      if ((it == runs_.end() || it->second.token == 0) && IsLiveState(c.project.units[i].state))
        others += (others.empty() ? "" : ", ") + Name(i);
    }
  }
  if (options_.keep || !others.empty()) {
    if (!others.empty())
      std::fprintf(err_, "znrun: %s stays registered: units this run did not start still work (%s)\n",
                   FieldText(c.project.name).c_str(), others.c_str());
    DispatchCommand(c, IDM_PROJECT_DISCONNECT);
    return;
  }
  UnregisterAndWait();
}

int Runner::Run() {
  if (!Load()) return kRunSetupFailed;
  if (options_.local) {
    std::string error;
    servers_.set_capture_rexec_output(true);
    if (!servers_.Start(console_.project, options_.verbose ? err_ : nullptr, &error))
      return SetupFailed("--local: " + error);
    if (options_.keep && !servers_.servers().empty()) {
      servers_.StopAll();
      return SetupFailed(
          "--keep can not keep the project on servers that --local started: they end with the "
          "run (start ztrqs and RUNHOSTSV yourself to keep it)");
    }
  }
  if (!Register()) {
    servers_.StopAll();
    return SetupFailed("project " + FieldText(file_.name) + " is not registered with " +
                       FieldText(file_.server_host) + ":" + std::to_string(file_.server_port));
  }
  stdin_open_ = stdin_fd_ >= 0;

  if (StartUnits()) {
    Loop();
  } else {
    if (reason_.empty()) reason_ = "the connection to the queue server was lost";
    Finish(kRunUnitsFailed);
  }
  // The ends of killed units and the last lines of the units' output are still on their way: waited
  // for a little while, as long as a program this run started has not been reported ended.
  if (!servers_.servers().empty()) {
    const auto waiting = [this] {
      for (const auto& [name, run] : runs_)
        if (run.token != 0 && run.ended.empty() && !ui_.EverCompleted(name)) return true;
      return false;
    };
    const auto drain_until = Clock::now() + std::chrono::milliseconds(code_ == kRunCompleted ? 100 : 1500);
    do {
      Pump(50);
    } while (Clock::now() < drain_until && (code_ == kRunCompleted || waiting()));
  }
  End();
  servers_.StopAll();
  std::fputs(Summary().c_str(), code_ == kRunCompleted ? out_ : err_);
  std::fflush(out_);
  std::fflush(err_);
  return code_;
}

}  // namespace

void RequestRunStop(int sig) {
  g_stop = sig;
}

int RunProject(const RunOptions& options, int stdin_fd, std::FILE* out, std::FILE* err) {
  Runner runner(options, stdin_fd, out, err);
  TraceLogStore& store = TraceLogInstance();
  store.set_listener([&store, &runner] { runner.OnTraceLine(store.line(store.count() - 1)); });
  const int code = runner.Run();
  store.set_listener(nullptr);
  return code;
}
