// The console's user interface without a user: messages go to stderr with fixed answers, unit state
// changes and printed lines go to stdout.
#pragma once

#include <cstdio>
#include <map>
#include <string>

#include "zn/core/console.h"
#include "zn/core/silent_ui.h"

namespace zn::znrun {

class HeadlessUi : public core::SilentUi {
 public:
  HeadlessUi(std::FILE* out, std::FILE* err) : out_(out), err_(err) {}
  // The console whose states and printed text are reported; given as const, it takes no commands
  // (SendCommand does nothing and gives 0).
  void Attach(const core::Console* console) {
    console_ = console;
    commands_ = nullptr;
  }
  // The same console, whose commands SendCommand also carries out.
  void Attach(core::Console* console) {
    console_ = console;
    commands_ = console;
  }

  // Boxes are written to err as "znrun: CAPTION: TEXT". The answers: Yes to "download information
  // from ZUZI" (attach and refresh, as after the console's Yes), No to saving changes (znrun never
  // writes the project file), the cautious answer elsewhere (OK, No or Cancel).
  core::MsgAnswer MessageBox(const std::string& caption, const std::string& text, core::MsgIcon icon,
                             core::MsgButtons buttons) override;
  void RedrawMap() override { ReportStates(); }
  void SocketNotifications(int fd, bool on) override;
  int SendCommand(int command) override;
  void UnitStateReported(int index) override;
  void UnitPrintedText(int index, const char* text) override;
  // The runner prints these itself, from what ServiceLaunches returns.
  void LaunchedUnitOutput(int, const std::string&) override {}
  void LaunchedUnitEnded(int, const std::string&, int) override {}
  // Written to err as "znrun: TEXT"; the first report is kept.
  void DeadlockReported(const std::string& text) override;
  const std::string& deadlock() const { return deadlock_; }

  // The queue socket while its notifications are on, else -1.
  int notify_fd() const { return notify_fd_; }

  // Unit names that asked for input (a SCANF report) and have not had their line yet.
  bool WantsInput(const std::string& unit) const;
  void InputGiven(const std::string& unit);
  // Whether a unit ever reported COMPLETED, or ever got as far as STARTED.
  bool EverCompleted(const std::string& unit) const;
  bool EverStarted(const std::string& unit) const;

  // Forgets every unit's states and lines seen so far (a project looked at before the run began).
  void Forget() { seen_.clear(); }

  // Quiet: state changes are no longer printed (the run has ended; it unregisters).
  void set_quiet(bool quiet) { quiet_ = quiet; }

  // Writes out the lines units began and did not end.
  void FlushLines();

 private:
  struct UnitSeen {
    int last_state = -1;
    bool started = false;
    bool completed = false;
    bool wants_input = false;
    std::string partial;
    bool after_cr = false;
  };
  void ReportStates();
  void Report(const common::UnitDefinition& unit);
  UnitSeen& Seen(const common::UnitDefinition& unit);

  std::FILE* out_;
  std::FILE* err_;
  const core::Console* console_ = nullptr;
  core::Console* commands_ = nullptr;
  int notify_fd_ = -1;
  bool quiet_ = false;
  std::map<std::string, UnitSeen> seen_;
  std::string deadlock_;
};

// The state text without its padding: "RUNNING", "START PENDING".
std::string TrimmedStateName(int state);

}  // namespace zn::znrun
