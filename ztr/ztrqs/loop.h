// The main loop: accepting connections, taking in what readable ones sent, serving each message
// (dispatch.h) and sending the turn's output.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace term {
class KeyInput;
}

namespace ztrqs {

// Start-up, the loop until ESC (or SIGINT / SIGTERM), and shutdown. Returns the exit code: 0, or
// the failed start-up step's code (1 the port cannot be bound, 2 listen, 3 socket).
int RunServer(Server& s, uint16_t port, term::KeyInput* keys);

}  // namespace ztrqs
