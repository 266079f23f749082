// The two peers of a round trip without the unit library: one sends a 16-byte packet and waits for
// it to come back, the other returns whatever comes. What plain TCP and the minimal relay are
// measured with, in threads of one process or as processes of their own (zenthra-bench-unit).
#pragma once

#include <vector>

namespace bench {

// Rounds round trips on connection fd after 100 not counted; each one's time in microseconds.
// Empty when the connection failed. spin_us: how long each wait looks without sleeping first, as
// the unit library's waits do (0: never).
std::vector<double> FramedPing(int fd, int rounds, int spin_us);

// Returns every message that comes on fd until the ping's last one; false when the connection failed.
bool FramedEcho(int fd, int spin_us);

}  // namespace bench
