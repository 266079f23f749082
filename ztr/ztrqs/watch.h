// The loop's watch set (one epoll descriptor). Each watched descriptor carries what it is: a
// connection's slot, so a ready socket leads to its entry at once, or one of the loop's own.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

inline constexpr uint64_t kWatchListener = kMaxConnections;
inline constexpr uint64_t kWatchKeys = kMaxConnections + 1;
inline constexpr uint64_t kWatchStop = kMaxConnections + 2;

// False when epoll refuses (errno tells why).
bool WatchAdd(Server& s, int fd, uint32_t events, uint64_t what);
bool WatchModify(Server& s, int fd, uint32_t events, uint64_t what);
void WatchRemove(Server& s, int fd);

}  // namespace ztrqs
