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

// A new connection's socket, as accept gave it: refused (closed, logged) when its peer is not served
// or the table has no room for it, otherwise entered unregistered and watched.
void AdmitConnection(Server& s, int fd, const char* ip, uint16_t port);

// The loop in parts, for a driver that hands it its connections itself and runs it a turn at a time
// (no port, no keys): the tables emptied and a watch set made; one turn, whose wait lasts at most
// wait_cap_us; every socket closed.
bool LoopOpen(Server& s);
void LoopTurn(Server& s, int64_t wait_cap_us);
void LoopClose(Server& s);

}  // namespace ztrqs
