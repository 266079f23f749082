// znrun's user interface.
#include "zn/znrun/headless_ui.h"

#include "common/fixed_text.h"
#include "zn/core/commands.h"
#include "zn/znrun/run_checks.h"

using namespace common;
using namespace zn::core;

namespace zn::znrun {

std::string TrimmedStateName(int state) {
  std::string s = StateName(state);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

MsgAnswer HeadlessUi::MessageBox(const std::string& caption, const std::string& text, MsgIcon,
                                 MsgButtons buttons) {
  std::string one_line = text;
  for (char& ch : one_line)
    if (ch == '\n') ch = ' ';
  std::fprintf(err_, "znrun: %s: %s\n", caption.c_str(), one_line.c_str());
  std::fflush(err_);
  switch (buttons) {
    case MsgButtons::kOk:
      return MsgAnswer::kOk;
    case MsgButtons::kOkCancel:
      return MsgAnswer::kCancel;
    case MsgButtons::kYesNo:
      return MsgAnswer::kNo;
    case MsgButtons::kYesNoCancel:
      return caption == "Register Project" ? MsgAnswer::kYes : MsgAnswer::kNo;
  }
  return MsgAnswer::kCancel;
}

void HeadlessUi::DeadlockReported(const std::string& text) {
  std::fprintf(err_, "znrun: %s\n", Printable(text).c_str());
  std::fflush(err_);
  if (deadlock_.empty()) deadlock_ = text;
}

int HeadlessUi::SendCommand(int command) {
  return commands_ != nullptr ? DispatchCommand(*commands_, command) : 0;
}

void HeadlessUi::SocketNotifications(int fd, bool on) {
  if (on)
    notify_fd_ = fd;
  else if (fd == notify_fd_)
    notify_fd_ = -1;
}

HeadlessUi::UnitSeen& HeadlessUi::Seen(const UnitDefinition& unit) {
  return seen_[FieldText(unit.name)];
}

void HeadlessUi::Report(const UnitDefinition& unit) {
  UnitSeen& s = Seen(unit);
  const int state = unit.state;
  if (state == UNIT_COMPLETED) s.completed = true;
  if (state == UNIT_STARTED || state == UNIT_COMPLETED || (state >= UNIT_BARRIER && state <= UNIT_SCANF))
    s.started = true;
  if (state == s.last_state || quiet_) return;
  s.last_state = state;
  std::fprintf(out_, "%s: %s\n", Printable(FieldText(unit.name)).c_str(), TrimmedStateName(state).c_str());
  std::fflush(out_);
}

void HeadlessUi::ReportStates() {
  if (console_ == nullptr) return;
  for (int i = 0; i < console_->project.count; ++i) {
    const UnitDefinition& u = console_->project.units[i];
    // The states the console sets itself on every unit at once are not news.
    if (u.state == UNIT_GHOST || u.state == UNIT_NO_SERVER) {
      if (Seen(u).last_state == -1) continue;
    }
    Report(u);
  }
}

void HeadlessUi::UnitStateReported(int index) {
  if (console_ == nullptr || index < 0 || index >= console_->project.count) return;
  const UnitDefinition& u = console_->project.units[index];
  // A prompt is a line begun and not ended: it is shown now, or the user would not see what is asked.
  if (u.state == UNIT_SCANF && !quiet_) {
    UnitSeen& s = Seen(u);
    if (!s.partial.empty()) {
      std::fprintf(out_, "%s> %s\n", Printable(FieldText(u.name)).c_str(), s.partial.c_str());
      s.partial.clear();
    }
  }
  Report(u);
  // Each report of SCANF is one request for input.
  if (u.state == UNIT_SCANF) Seen(u).wants_input = true;
}

void HeadlessUi::UnitPrintedText(int index, const char* text) {
  if (console_ == nullptr || index < 0 || index >= console_->project.count) return;
  const UnitDefinition& u = console_->project.units[index];
  UnitSeen& s = Seen(u);
  const std::string name = Printable(FieldText(u.name));
  for (const char* p = text; *p != '\0'; ++p) {
    const char ch = *p;
    if (ch == '\n' && s.after_cr) {  // CR LF ends one line, not two
      s.after_cr = false;
      continue;
    }
    s.after_cr = ch == '\r';
    if (ch == '\n' || ch == '\r') {
      std::fprintf(out_, "%s> %s\n", name.c_str(), s.partial.c_str());
      s.partial.clear();
    } else if (ch == '\b') {
      if (!s.partial.empty()) s.partial.pop_back();
    } else {
      s.partial.push_back(ch);
    }
  }
  std::fflush(out_);
}

void HeadlessUi::FlushLines() {
  for (auto& [name, s] : seen_) {
    if (s.partial.empty()) continue;
    std::fprintf(out_, "%s> %s\n", Printable(name).c_str(), s.partial.c_str());
    s.partial.clear();
  }
  std::fflush(out_);
}

bool HeadlessUi::WantsInput(const std::string& unit) const {
  auto it = seen_.find(unit);
  return it != seen_.end() && it->second.wants_input;
}

void HeadlessUi::InputGiven(const std::string& unit) {
  seen_[unit].wants_input = false;
}

bool HeadlessUi::EverCompleted(const std::string& unit) const {
  auto it = seen_.find(unit);
  return it != seen_.end() && it->second.completed;
}

bool HeadlessUi::EverStarted(const std::string& unit) const {
  auto it = seen_.find(unit);
  return it != seen_.end() && it->second.started;
}

}  // namespace zn::znrun
