#include "testkit/port_below_ephemeral.h"

#include <stdexcept>

#include "platform/net.h"

namespace testkit {

uint16_t PortsBelowEphemeralRange(int count) {
  const uint16_t first = platform::FreeListenPorts(count);
  if (first == 0) throw std::runtime_error("no free ports below the ephemeral range");
  return first;
}

}  // namespace testkit
