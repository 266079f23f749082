// The operator's single keys: ESC, + and - (idle wait), B and L (listings), P (ping the consoles).
#pragma once

#include "ztr/ztrqs/server.h"

namespace ztrqs {

inline constexpr int kKeyEscape = 27;

void HandleOperatorKey(Server& s, int key);
void ListStatus(Server& s);
void ListBuffers(Server& s);
void Ping(Server& s);

}  // namespace ztrqs
