// Sending a turn's output on more than one core. The state machine stays on the loop's thread; at the
// end of a turn each connection with output is sent by one sender (slot % K, the loop's own thread
// being sender 0), and the turn waits for all of them before it goes on, so the order on every
// connection is kept. Most of a busy hub's time is the kernel's send path and the wake-up of the
// receiver, which K senders spread over K cores.
#pragma once

#include "ztr/ztrqs/server.h"

namespace ztrqs {

inline constexpr int kMaxSenders = 16;

// The senders to use when none is asked for: the loop alone below 8 usable processors (the
// affinity mask), where the hub's threads would take the processors its units need; 2 up to 11, 4
// from 12 on.
int DefaultSenders();

// Starts count - 1 threads beside the loop's (count <= 1: none, null). Made once, at start-up.
SendPool* SendPoolStart(int count);
void SendPoolStop(SendPool* pool);

// Sends what each listed slot's link holds (LinkFlush), slots[0..n) in the order they were given output;
// a slot whose ordered flag is set is sent only once every slot listed before it has been. failed[slot]
// tells whether its socket failed. With no pool, or output for fewer than two connections per sender,
// the loop's thread sends alone.
void SendPoolFlush(SendPool* pool, ConnEntry* table, const int* slots, int n, const bool* ordered,
                   bool* failed);

}  // namespace ztrqs
