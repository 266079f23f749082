#include "zn/core/all_units.h"

#include <vector>

#include "common/protocol.h"
#include "common/trace_log.h"
#include "zn/core/queue_link.h"
#include "zn/core/rexec_client.h"
#include "zn/core/unit_map.h"

using namespace common;

namespace zn::core {

bool AllUnitsApplies(AllUnitsAction action, int state) {
  switch (action) {
    case AllUnitsAction::kStart:
      return ProgramNotConnected(state) && state != UNIT_START_PENDING;
    case AllUnitsAction::kStop:
      return !ProgramNotConnected(state) && state != UNIT_STOPPED && state != UNIT_STOP_PENDING &&
             state != UNIT_COMPLETED;
    case AllUnitsAction::kBye:
      return !ProgramNotConnected(state);
  }
  return false;
}

namespace {

const char* Verb(AllUnitsAction action) {
  switch (action) {
    case AllUnitsAction::kStart:
      return "Starting";
    case AllUnitsAction::kStop:
      return "Stopping";
    case AllUnitsAction::kBye:
      return "Saying bye to";
  }
  return "";
}

std::string Summary(AllUnitsAction action, const AllUnitsResult& r, bool connected) {
  if (action != AllUnitsAction::kStart && !connected) return "Not registered: no unit can be told";
  const char* done = action == AllUnitsAction::kStart  ? "Started"
                     : action == AllUnitsAction::kStop ? "Stopped"
                                                       : "Said bye to";
  if (r.total == 0)
    return std::string("No unit to ") + (action == AllUnitsAction::kStart  ? "start"
                                         : action == AllUnitsAction::kStop ? "stop"
                                                                           : "say bye to");
  std::string text = std::string(done) + " " + std::to_string(r.total - r.failed) + " of " +
                     std::to_string(r.total) + (r.total == 1 ? " unit" : " units");
  if (r.failed > 0) text += ", " + std::to_string(r.failed) + " failed";
  return text;
}

}  // namespace

std::string AllUnitsProgressText(AllUnitsAction action, int done, int total) {
  return std::string(Verb(action)) + " " + std::to_string(done) + " of " + std::to_string(total) + "...";
}

AllUnitsResult AllUnitsCommand(Console& c, AllUnitsAction action,
                               const std::function<void(int, int)>& progress) {
  AllUnitsResult r;
  const bool needs_link = action != AllUnitsAction::kStart;
  std::vector<int> targets;
  if (!needs_link || c.queue.connected()) {
    for (int i = 0; i < c.project.count; ++i) {
      if (AllUnitsApplies(action, c.project.units[i].state)) targets.push_back(i);
    }
  }
  r.total = static_cast<int>(targets.size());
  const int selected = c.selected_unit;
  int last_failed = -1;
  for (int n = 0; n < r.total; ++n) {
    const int i = targets[n];
    if (progress) progress(n + 1, r.total);
    // A report taken in while an earlier unit was told may have changed this one.
    if (!AllUnitsApplies(action, c.project.units[i].state)) continue;
    if (action == AllUnitsAction::kStart) {
      // Unit > Rexec acts on the selection; it is given each unit in turn and then handed back.
      c.selected_unit = i;
      if (UnitRexec(c).token == 0) {
        ++r.failed;
        last_failed = i;
      }
      c.selected_unit = selected;
      continue;
    }
    if (!c.queue.connected()) break;  // the link went while the units were told
    const UnitDefinition record = OutgoingRecord(c.project.units[i]);
    c.timeline.Mark(i, action == AllUnitsAction::kStop ? TimelineMarkKind::kStop : TimelineMarkKind::kBye);
    SendRequest(c, action == AllUnitsAction::kStop ? MSG_STOP : MSG_BYE, &record, sizeof record);
  }
  if (last_failed >= 0) {
    // A failed start is highlighted as Unit > Rexec highlights it; the selection goes with the highlight
    // unless the user had one, which is shown again.
    c.selected_unit = selected >= 0 && selected < c.project.count ? selected : last_failed;
    SelectUnitNow(c, nullptr, c.selected_unit);
  }
  r.summary = Summary(action, r, c.queue.connected());
  TraceLog("%s", r.summary.c_str());
  return r;
}

}  // namespace zn::core
