// The operator's single keys: ESC, + and - (idle wait), B and L (listings), P (ping the consoles).
#pragma once

#include "ztr/ztrqs/server.h"

namespace ztrqs {

inline constexpr int kKeyEscape = 27;

void HandleOperatorKey(Server& s, int key);
void ListStatus(Server& s);
void ListBuffers(Server& s);
// Ping: the operator's P. Each console and unregistered connection in turn is sent MSG_PING; its
// answer is logged when it comes, then the next one is pinged.
void Ping(Server& s);
// Pings the next connection of a ping under way (the loop's part once the one pinged has answered or
// gone).
void PingNext(Server& s);

}  // namespace ztrqs
