#include "testkit/free_port.h"

#include <stdexcept>

#include "platform/net.h"

namespace testkit {

// From below the range the system gives outgoing connections: a port from that range can be taken by
// any connection made on the machine (another test's, say) between the pick and the server's bind.
uint16_t FreePort() {
  const uint16_t port = platform::FreeListenPorts(1);
  if (port == 0) throw std::runtime_error("no free port");
  return port;
}

}  // namespace testkit
