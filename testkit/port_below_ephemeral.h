// Ports for a test's servers from below the range the system hands out for outgoing connections and
// for binds to port 0, so that no connection or listener of a test running beside it can take one
// between its choice and its use.
#pragma once

#include <cstdint>

namespace testkit {

// The first of count consecutive ports that nothing is bound to now, below the ephemeral range.
uint16_t PortsBelowEphemeralRange(int count = 1);

}  // namespace testkit
