// The scripted user interface of the core's tests.
#include "zn/core/scripted_ui.h"

#include <poll.h>

#include <algorithm>
#include <chrono>

#include "zn/core/commands.h"
#include "zn/core/queue_client.h"

namespace zn::core {

namespace {

template <typename T>
std::optional<T> Next(std::deque<std::optional<T>>& queue) {
  if (queue.empty()) return std::nullopt;
  auto value = queue.front();
  queue.pop_front();
  return value;
}

}  // namespace

MsgAnswer ScriptedUi::MessageBox(const std::string& box_caption, const std::string& text, MsgIcon icon,
                                 MsgButtons buttons) {
  boxes.push_back(Box{box_caption, text, icon, buttons});
  calls.push_back("MessageBox " + box_caption + ": " + text);
  if (on_box) on_box(boxes.back());
  if (!answers.empty()) {
    MsgAnswer a = answers.front();
    answers.pop_front();
    return a;
  }
  return buttons == MsgButtons::kOk ? MsgAnswer::kOk : default_answer;
}

std::optional<FileChoice> ScriptedUi::ChooseOpenFile(const FileChoice& current) {
  calls.push_back("ChooseOpenFile " + current.path);
  return Next(open_choices);
}

std::optional<FileChoice> ScriptedUi::ChooseSaveFile(const FileChoice& current) {
  calls.push_back("ChooseSaveFile " + current.path);
  return Next(save_choices);
}

std::optional<UnitSheetFields> ScriptedUi::UnitSheet(const UnitSheetFields& initial) {
  calls.push_back("UnitSheet " + initial.title);
  unit_sheets_shown.push_back(initial);
  return Next(unit_sheets);
}

std::optional<RexecSheetFields> ScriptedUi::RexecSheet(const RexecSheetFields& initial) {
  calls.push_back("RexecSheet");
  rexec_sheets_shown.push_back(initial);
  return Next(rexec_sheets);
}

std::optional<KillSheetFields> ScriptedUi::KillSheet(const KillSheetFields& initial) {
  calls.push_back("KillSheet");
  kill_sheets_shown.push_back(initial);
  return Next(kill_sheets);
}

std::optional<SettingsFields> ScriptedUi::SettingsDialog(const SettingsFields& initial) {
  calls.push_back("SettingsDialog");
  settings_shown.push_back(initial);
  return Next(settings);
}

void ScriptedUi::AboutBox() {
  calls.push_back("AboutBox");
}
void ScriptedUi::RedrawMap() {
  calls.push_back("RedrawMap");
}
void ScriptedUi::RedrawUnit(int index) {
  calls.push_back("RedrawUnit " + std::to_string(index));
}

int ScriptedUi::TrackContextMenu(int x, int y, const ContextMenuEnabled&) {
  calls.push_back("TrackContextMenu " + std::to_string(x) + "," + std::to_string(y));
  if (context_choices.empty()) return 0;
  int c = context_choices.front();
  context_choices.pop_front();
  return c;
}

void ScriptedUi::SetCaption(const std::string& text) {
  caption = text;
  calls.push_back("SetCaption " + text);
}

void ScriptedUi::TrayIconAdd(const std::string& tip) {
  tray_icon = true;
  tray_tip = tip;
  calls.push_back("TrayIconAdd " + tip);
}

void ScriptedUi::TrayIconSetTip(const std::string& tip) {
  if (tray_icon) tray_tip = tip;
  calls.push_back("TrayIconSetTip " + tip);
}

void ScriptedUi::TrayIconDelete() {
  tray_icon = false;
  calls.push_back("TrayIconDelete");
}

void ScriptedUi::ShowMainWindow(bool shown) {
  window_shown = shown;
  calls.push_back(shown ? "ShowMainWindow 1" : "ShowMainWindow 0");
}

void ScriptedUi::ShowTraceWindow(bool shown) {
  trace_shown = shown;
  calls.push_back(shown ? "ShowTraceWindow 1" : "ShowTraceWindow 0");
}

void ScriptedUi::SocketNotifications(int fd, bool on) {
  if (on)
    notify_fd = fd;
  else if (notify_fd == fd)
    notify_fd = -1;
}

int ScriptedUi::OpenScreenWindow(int slot, const std::string& title) {
  calls.push_back("OpenScreenWindow " + std::to_string(slot) + " " + title);
  open_windows.push_back(next_window);
  return next_window++;
}

void ScriptedUi::RepaintScreenWindow(int) {
  ++repaints;
}

void ScriptedUi::CloseScreenWindow(int handle) {
  calls.push_back("CloseScreenWindow " + std::to_string(handle));
  open_windows.erase(std::remove(open_windows.begin(), open_windows.end(), handle), open_windows.end());
}

void ScriptedUi::UnitPrintedText(int index, const char* text) {
  printed.emplace_back(index, text);
}

void ScriptedUi::DestroyMainWindow() {
  destroyed = true;
  calls.push_back("DestroyMainWindow");
}

int ScriptedUi::SendCommand(int command) {
  calls.push_back("SendCommand " + std::to_string(command));
  return console_ != nullptr ? DispatchCommand(*console_, command) : 0;
}

bool ScriptedUi::Shown(const std::string& box_caption, const std::string& text) const {
  return std::any_of(boxes.begin(), boxes.end(),
                     [&](const Box& b) { return b.caption == box_caption && b.text == text; });
}

int ScriptedUi::CountCalls(const std::string& prefix) const {
  return static_cast<int>(std::count_if(calls.begin(), calls.end(),
                                        [&](const std::string& s) { return s.rfind(prefix, 0) == 0; }));
}

bool PumpQueue(Console& c, ScriptedUi& ui, int timeout_ms, const std::function<bool()>& until) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    if (until && until()) return true;
    auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) return until ? until() : false;
    if (ui.notify_fd < 0 || ui.notify_fd != c.queue.fd) {
      poll(nullptr, 0, static_cast<int>(std::min<long>(left, 10)));
      continue;
    }
    pollfd p{ui.notify_fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::min<long>(left, 50))) > 0) QueueSocketReady(c);
  }
}

}  // namespace zn::core
