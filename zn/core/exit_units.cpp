// Ending the units that still run when the console ends.
#include "zn/core/exit_units.h"

#include <poll.h>

#include <chrono>
#include <string>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "zn/core/queue_client.h"
#include "zn/core/rexec_client.h"
#include "zn/core/save_prompt.h"

using namespace common;

namespace zn::core {

namespace {

bool IsLive(int state) {
  switch (state) {
    case UNIT_NO_SERVER:
    case UNIT_GHOST:
    case UNIT_REXEC_FAILED:
    case UNIT_START_TIMEOUT:
      return false;
    default:
      return true;
  }
}

// A program told BYE leaves at once; this is how long its end report may take to come back.
constexpr int kByeWaitMs = 3000;

// Reads and answers notifications until no unit the BYE went to is live any more, the connection is
// gone or the time is up.
void WaitForEnds(Console& c, const std::vector<int>& told) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kByeWaitMs);
  AsyncOff(c);
  for (;;) {
    bool any = false;
    for (int i : told) any = any || IsLive(c.project.units[i].state);
    if (!any || !c.queue.connected()) break;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now())
            .count();
    if (left <= 0) break;
    pollfd p{c.queue.fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    Message msg;
    if (!QueueReceive(c, msg)) break;
    AnswerNotification(c, msg);
  }
  SocketAsyncOn(c);
}

}  // namespace

std::vector<int> LiveUnits(const Console& c) {
  std::vector<int> live;
  if (!c.queue.connected()) return live;
  for (int i = 0; i < c.project.count; ++i)
    if (IsLive(c.project.units[i].state)) live.push_back(i);
  return live;
}

MsgAnswer AskEndLiveUnits(Console& c, const std::vector<int>& live) {
  constexpr size_t kNamesShown = 8;
  std::string names;
  for (size_t k = 0; k < live.size() && k < kNamesShown; ++k)
    names += (k == 0 ? "" : ", ") + FieldText(c.project.units[live[k]].name);
  if (live.size() > kNamesShown) names += ", ...";
  const Project& p = c.project;
  const std::string count = live.size() == 1 ? "1 unit" : std::to_string(live.size()) + " units";
  const std::string text = "Project " + FieldText(p.name) + " has " + count + " still running on ZUZI (" +
                           FieldText(p.server_host) + ":" + std::to_string(p.server_port) + "): " + names +
                           ".\nWould you like to end " + (live.size() == 1 ? "it" : "them") +
                           " before you leave?\nNo leaves " + (live.size() == 1 ? "it" : "them") +
                           " running and registered.";
  return c.ui->MessageBox(kConsoleBoxCaption, text, MsgIcon::kQuestion, MsgButtons::kYesNoCancel);
}

int EndLiveUnits(Console& c) {
  const std::vector<int> live = LiveUnits(c);
  std::vector<int> told;
  for (int i : live) {
    if (ProgramNotConnected(c.project.units[i].state)) continue;  // the queue server cannot reach it
    TraceLog("BYE %s", FieldText(c.project.units[i].name).c_str());
    const UnitDefinition record = OutgoingRecord(c.project.units[i]);
    c.timeline.Mark(i, TimelineMarkKind::kBye);
    SendRequest(c, MSG_BYE, &record, sizeof record);
    told.push_back(i);
  }
  if (!told.empty()) WaitForEnds(c, told);
  int left = 0;
  for (int i : live) {
    UnitDefinition& unit = c.project.units[i];
    if (c.queue.connected() && !IsLive(unit.state)) continue;
    // No end report (or no connection any more to bring one): its host's server can still end it.
    if (unit.process_handle != 0 && KillUnit(c, unit) != 0) continue;
    TraceLog("%s could not be ended", FieldText(unit.name).c_str());
    ++left;
  }
  return left;
}

}  // namespace zn::core
