// The operator's sign that the server is alive: a dot (":" while the idle wait is not a whole second)
// for each idle wait that ran its length; with a start deadline pending one for each 500 us waited, as
// they have always come, but a batch at a time.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

// After a wait of waited_us that ran its full budget.
void PrintIdleDots(Server& s, int64_t waited_us);

}  // namespace ztrqs
