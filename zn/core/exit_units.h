// Units still running when the console is about to end: the question whether to end them, and the
// ending itself as far as the console can reach them (BYE through the queue server, then a kill
// through the remote-execute server of their host for what does not go).
#pragma once

#include <vector>

#include "zn/core/console.h"

namespace zn::core {

// The units whose programs still run or are on their way while the console is registered (a program
// that completed or stopped is still there until it is told BYE). Empty without a connection.
std::vector<int> LiveUnits(const Console& c);

// "Project %s has %d units still running ..." with Yes, No and Cancel.
MsgAnswer AskEndLiveUnits(Console& c, const std::vector<int>& live);

// BYE to every live unit the queue server has a connection for, a bounded wait for their ends, then a
// kill by token for each one still live. Returns how many are left that the console could not end.
int EndLiveUnits(Console& c);

}  // namespace zn::core
