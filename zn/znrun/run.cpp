// The run loop of znrun: start every unit, answer the queue server until the units are done, end
// what is left and tell how it went.
#include "zn/znrun/run.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/framing.h"
#include "common/trace_log.h"
#include "zn/core/commands.h"
#include "zn/core/port_override.h"
#include "zn/core/queue_client.h"
#include "zn/core/rexec_client.h"
#include "zn/core/timeline.h"
#include "zn/core/unit_launch.h"
#include "zn/core/unit_map.h"
#include "zn/core/unit_screens.h"
#include "zn/znrun/run_checks.h"
#include "zn/znrun/runner.h"

using namespace common;
using namespace zn::core;

namespace zn::znrun {

volatile std::sig_atomic_t g_stop = 0;

namespace {

// How long a unit seen without its connection is given for the end of its program to be reported,
// before the lost connection is named as the cause.
constexpr int kEndReportGraceMs = 1500;

}  // namespace

Runner::Runner(const RunOptions& options, int stdin_fd, std::FILE* out, std::FILE* err)
    : options_(options), stdin_fd_(stdin_fd), out_(out), err_(err), ui_(out, err), console_(ui_) {
  ui_.Attach(&console_);
}

Runner::~Runner() {
  servers_.StopAll();
  if (file_lock_fd_ >= 0) close(file_lock_fd_);
}

std::string Runner::Name(int i) const {
  return Printable(FieldText(console_.project.units[i].name));
}

int Runner::SetupFailed(const std::string& message) {
  std::fprintf(err_, "znrun: %s\n", message.c_str());
  std::fflush(err_);
  told_ = true;
  return kRunSetupFailed;
}

// Every unit that can start is started; each that cannot is named with its cause.
bool Runner::StartUnits() {
  Console& c = console_;
  std::vector<std::string> failed;
  for (int i = 0; i < c.project.count; ++i) {
    UnitDefinition& u = c.project.units[i];
    const std::string key = FieldText(u.name);
    const std::string name = Name(i);
    // Units the server already runs (an attached project) or that completed are not started again.
    if (!ContextMenuEnabledFor(u.state)[5] || ui_.EverCompleted(key)) continue;
    // Only ever the file's host and command line, whatever the server's record says.
    for (int j = 0; j < file_.count; ++j) {
      const UnitDefinition& f = file_.units[j];
      if (FieldText(f.name) != key) continue;
      CopyField(u.host, FieldText(f.host));
      u.port = f.port;
      CopyField(u.command_line, FieldText(f.command_line));
    }
    const std::string host = FieldText(u.host);
    const uint16_t port = RexecPort(c, u);
    c.selected_unit = i;
    // Said first: what the unit does while its tool starts it is reported as it happens.
    if (IsLaunchedHost(u)) {
      const zn::launch::HostField field = zn::launch::ParseHostField(host);
      std::fprintf(out_, "%s: starting %s on %s: %s\n", zn::launch::LaunchKindName(field.kind), name.c_str(),
                   field.target.empty() ? "a node the scheduler chooses" : Printable(field.target).c_str(),
                   Printable(CommandText(c, u)).c_str());
      std::fflush(out_);
    }
    const StartResult started = UnitRexec(c);
    // Known before anything more is read: the server may report the program's end at once.
    if (started.token != 0) runs_[key].token = started.token;
    if (started.started() && IsLaunchedHost(u)) runs_[key].launched = true;
    Pump(0);
    if (!c.queue.connected()) return false;
    if (!started.started()) {
      UnitRun& run = runs_[key];
      run.start_failure = StartCauseText(started, host, port);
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
  const size_t launch_slot = fds.size();
  fds.push_back(pollfd{LaunchWatchFd(c), POLLIN, 0});
  const size_t first_server = fds.size();
  for (const auto& s : servers_.servers())
    if (s.output_fd >= 0) fds.push_back(pollfd{s.output_fd, POLLIN, 0});
  const int ready = poll(fds.data(), static_cast<nfds_t>(fds.size()), wait_ms);
  if (ready <= 0) return;
  if (fds[launch_slot].revents != 0) ReadLaunches();
  size_t k = first_server;
  for (auto& s : servers_.servers()) {
    if (s.output_fd < 0) continue;
    if (fds[k++].revents != 0) ReadServer(s);
  }
  if (stdin_slot >= 0 && fds[stdin_slot].revents != 0) ReadStdin();
  if (queue_slot >= 0 && fds[queue_slot].revents != 0) QueueSocketReady(c);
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
    const std::string key = FieldText(c.project.units[i].name);
    if (c.project.units[i].state != UNIT_SCANF || !ui_.WantsInput(key)) continue;
    while (!keys_.empty() && c.queue.connected()) {
      const char ch = keys_.front();
      keys_.pop_front();
      ForwardKey(c, static_cast<unsigned char>(ch), i);
      if (ch == '\n') {
        ui_.InputGiven(key);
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
    const std::string key = FieldText(c.project.units[i].name);
    const std::string name = Name(i);
    if (ui_.EverCompleted(key)) continue;
    all = false;
    auto it = runs_.find(key);
    if (it != runs_.end() && !it->second.ended.empty()) {
      // The end of a program and the hub's report that it completed come by different ways; the
      // report is given a moment to arrive before the end counts as one without completing.
      if (Clock::now() - it->second.ended_at < std::chrono::milliseconds(kEndReportGraceMs)) continue;
      reason_ = name + " ended with " + it->second.ended + " without completing";
      failed_unit_ = key;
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
    if ((state == UNIT_GHOST || state == UNIT_NO_SERVER) && ui_.EverStarted(key)) {
      // A program that ended drops its connection first; its end report is on its way from a
      // server of this run and names the real cause.
      if (it != runs_.end() && it->second.token != 0 &&
          (it->second.launched || !servers_.servers().empty())) {
        UnitRun& run = it->second;
        if (run.lost_at == Clock::time_point{}) run.lost_at = Clock::now();
        if (Clock::now() - run.lost_at < std::chrono::milliseconds(kEndReportGraceMs)) continue;
      }
      reason_ = name + " lost its connection to the queue server";
      return Outcome::kFailed;
    }
    // Nothing more can come for a unit that asks for a line once the input has ended.
    if (state == UNIT_SCANF && ui_.WantsInput(key) && keys_.empty() && !stdin_open_) {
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
    if (options_.stop_on_deadlock && !ui_.deadlock().empty()) {
      reason_ = Printable(ui_.deadlock());
      return Finish(kRunDeadlocked);
    }
    if (g_stop != 0) {
      const int sig = g_stop;
      reason_ = sig == SIGTERM  ? "the run was terminated"
                : sig == SIGHUP ? "the run was hung up"
                                : "the run was interrupted";
      return Finish(sig == SIGTERM ? kRunTerminated : sig == SIGHUP ? kRunHungUp : kRunInterrupted);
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
    if (ui_.EverCompleted(FieldText(console_.project.units[i].name))) continue;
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
    const std::string key = FieldText(c.project.units[i].name);
    final_states_.push_back(ui_.EverCompleted(key) ? "COMPLETED"
                                                   : TrimmedStateName(c.project.units[i].state));
  }
  if (code == kRunCompleted || options_.keep) return;
  // Units still running would outlive the project; the ones this run started are ended, and only those.
  for (int i = 0; i < c.project.count; ++i) {
    UnitDefinition& u = c.project.units[i];
    const std::string key = FieldText(u.name);
    auto it = runs_.find(key);
    if (it == runs_.end() || it->second.token == 0 || !it->second.ended.empty() || ui_.EverCompleted(key))
      continue;
    u.process_handle = it->second.token;
    if (KillUnit(c, u) != 0) it->second.ended_by_run = true;
  }
}

std::string Runner::Summary() const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began_).count();
  char elapsed[32];
  std::snprintf(elapsed, sizeof elapsed, "%.1f s", static_cast<double>(ms) / 1000.0);
  const std::string name = Printable(FieldText(console_.project.name));
  std::string s = "znrun: " + name + " after " + elapsed + ":\n";
  for (int i = 0; i < console_.project.count && i < static_cast<int>(final_states_.size()); ++i) {
    std::string line = Name(i) + ": " + final_states_[i];
    if (auto it = runs_.find(FieldText(console_.project.units[i].name)); it != runs_.end()) {
      const UnitRun& run = it->second;
      if (!run.start_failure.empty()) line += ", " + run.start_failure;
      // The ends of the units' programs may have come in after the run ended; they are told all the
      // same, and a program this run killed is said to be so, not to have crashed.
      if (run.ended_by_run)
        line += ", ended by znrun";
      else if (!run.ended.empty() && final_states_[i] != "COMPLETED")
        line += ", ended with " + run.ended;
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

// A unit that could never reach the hub is refused before anything is registered or started; a
// Slurm node that may be another machine is only warned about.
bool Runner::HubReachable() {
  bool refused = false;
  for (const zn::launch::HubReachCheck& check : ProjectHubReach(console_)) {
    refused = refused || check.verdict == zn::launch::HubReach::kRefuse;
    std::fprintf(err_, "znrun: %s%s\n", check.verdict == zn::launch::HubReach::kRefuse ? "" : "warning: ",
                 Printable(check.message).c_str());
  }
  std::fflush(err_);
  if (refused) told_ = true;
  return !refused;
}

std::string Runner::SharesSummary() const {
  if (!console_.timeline.started() || console_.timeline.UnitCount() == 0) return "";
  std::vector<UnitStateShares> shares = StateShares(console_.timeline);
  for (UnitStateShares& s : shares) s.name = Printable(s.name);
  std::string text = "znrun: how each unit spent the run:\n";
  const std::string table = StateSharesTable(shares);
  for (size_t at = 0; at < table.size();) {
    const size_t end = table.find('\n', at);
    text += "znrun:   " + table.substr(at, end - at) + "\n";
    at = end == std::string::npos ? table.size() : end + 1;
  }
  return text;
}

int Runner::Run() {
  // A mistyped trace file is said before anything runs: a run is not repeated for its record.
  if (!options_.trace_file.empty()) {
    const std::string problem = TraceFileProblem(options_.trace_file);
    if (!problem.empty()) return SetupFailed("--trace: " + problem + "; nothing was started");
  }
  if (!Load()) return kRunSetupFailed;
  if (!HubReachable()) return SetupFailed("nothing was started");
  if (options_.keep) {
    // srun and ssh are this run's children, and their units end with them: a run that promised to
    // leave them running would kill them on its way out.
    std::string launched;
    for (int i = 0; i < console_.project.count; ++i)
      if (IsLaunchedHost(console_.project.units[i])) launched += (launched.empty() ? "" : ", ") + Name(i);
    if (!launched.empty())
      return SetupFailed("--keep can not keep units that srun or ssh start (" + launched +
                         "): they end with the run; nothing was started");
  }
  if (options_.local) {
    std::string error;
    servers_.set_capture_rexec_output(true);
    // A run killed outright must not leave its servers behind (they lead groups of their own).
    servers_.set_end_with_this_process(true);
    if (!servers_.Start(console_.project, options_.verbose ? err_ : nullptr, &error))
      return SetupFailed("--local: " + error);
    if (options_.keep && !servers_.servers().empty()) {
      servers_.StopAll();
      return SetupFailed(
          "--keep can not keep the project on servers that --local started: they end with the "
          "run (start ztrqs and RUNHOSTSV yourself to keep it)");
    }
    console_.ports = servers_.Ports();
  }
  if (!Register()) {
    servers_.StopAll();
    if (told_) return kRunSetupFailed;
    return SetupFailed("project " + Printable(FieldText(file_.name)) + " is not registered with " +
                       HubWhere());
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
  const bool any_launched = [this] {
    for (const auto& [name, run] : runs_)
      if (run.launched) return true;
    return false;
  }();
  if (!servers_.servers().empty() || any_launched) {
    const auto waiting = [this] {
      for (const auto& [name, run] : runs_)
        if (run.token != 0 && run.ended.empty() && !ui_.EverCompleted(name)) return true;
      return false;
    };
    // srun and ssh end a little after the units they ran; they are let end on their own rather than
    // killed with the launcher.
    const bool linger = code_ != kRunCompleted || any_launched;
    const auto drain_until = Clock::now() + std::chrono::milliseconds(linger ? 1500 : 100);
    do {
      Pump(50);
    } while (Clock::now() < drain_until &&
             ((code_ == kRunCompleted && !any_launched) || waiting() || LaunchedRunning(console_) > 0));
  }
  // A run ended by a unit's own failure tells that unit's end as a shell reads it, as an MPI job
  // does; the runner's own causes keep their codes.
  if (code_ == kRunUnitsFailed && !failed_unit_.empty()) {
    const int status = runs_[failed_unit_].end_status;
    if (status > 0 && status <= 255) code_ = status;
  }
  Leave();
  servers_.StopAll();
  std::FILE* told = code_ == kRunCompleted ? out_ : err_;
  std::fputs(Summary().c_str(), told);
  std::fputs(SharesSummary().c_str(), told);
  if (!options_.trace_file.empty()) {
    std::string error;
    if (WriteTraceFile(console_.timeline, FieldText(console_.project.name), options_.trace_file, error)) {
      std::fprintf(told, "znrun: the time line is in %s\n", options_.trace_file.c_str());
    } else {
      // Asked for and not written is not a success, whatever the units did.
      std::fprintf(err_, "znrun: --trace: %s; the run's time line is lost\n", error.c_str());
      if (code_ == kRunCompleted) code_ = kRunSetupFailed;
    }
  }
  std::fflush(out_);
  std::fflush(err_);
  return code_;
}

void RequestRunStop(int sig) {
  znrun::g_stop = sig;
}

namespace {

// The console core's log lines, shown with --verbose.
void ShowTrace(const RunOptions& options, std::FILE* err) {
  TraceLogStore& store = TraceLogInstance();
  if (!options.verbose) return;
  store.set_listener([&store, err] {
    std::fprintf(err, "log: %s\n", store.line(store.count() - 1));
    std::fflush(err);
  });
}

}  // namespace

int RunProject(const RunOptions& options, int stdin_fd, std::FILE* out, std::FILE* err) {
  znrun::Runner runner(options, stdin_fd, out, err);
  ShowTrace(options, err);
  const int code = options.end ? runner.End() : runner.Run();
  TraceLogInstance().set_listener(nullptr);
  return code;
}

}  // namespace zn::znrun
