// Project > Start all units / Stop all / Bye all: the Unit menu's own per-unit commands, given to every
// unit they apply to in turn, with the progress told as it goes.
#pragma once

#include <functional>
#include <string>

#include "zn/core/console.h"

namespace zn::core {

enum class AllUnitsAction { kStart, kStop, kBye };

// Which units the action applies to: a start those whose program is not connected and not on its way,
// a stop those connected and not stopped, stopping or completed, a bye every connected one.
bool AllUnitsApplies(AllUnitsAction action, int state);

// "Starting 3 of 7...", "Stopping 1 of 2...", "Saying bye to 2 of 5...".
std::string AllUnitsProgressText(AllUnitsAction action, int done, int total);

struct AllUnitsResult {
  int total = 0;        // units the action applied to
  int failed = 0;       // starts that came to no token
  std::string summary;  // what the status bar shows at the end
};

// Carries out the action on every unit it applies to; progress(done, total) before each unit. A stop
// or bye needs the queue-server connection (without one nothing is sent). The user's selection is
// kept, except that a failed start is selected as Unit > Rexec selects it, when nothing else was.
AllUnitsResult AllUnitsCommand(Console& c, AllUnitsAction action,
                               const std::function<void(int done, int total)>& progress = {});

}  // namespace zn::core
