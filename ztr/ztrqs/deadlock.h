// The deadlock watch: a project none of whose units can ever go on is named, once, in the server's
// output and to its consoles (screen text from the project's own address), with who waits for whom.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

// Looks at the projects that changed and confirms the deadlocks seen once their units have been
// quiet long enough. Returns the time (NowMs) the next confirmation is due, 0 for none.
int64_t CheckDeadlocks(Server& s);

// Whether the project is deadlocked now: every unit with a connection waits for a packet no store
// holds or at a barrier, at least one of them does, and none waits for the user (input, a pause or
// stop, a start under way). When it is and report is given, the report is written there
// ("deadlock in project P: A waits for a packet from B; ..."), cut to size.
bool ProjectDeadlocked(Server& s, const ProjEntry& project, char* report, size_t size);

}  // namespace ztrqs
