// The main loop, and only the loop: each turn runs the checks that fell due and sends their output,
// waits for the watch set, takes in what readable connections sent and serves each whole message
// (dispatch.h). Who gets in is the listener's, the keys are the key watch's.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace platform {
class KeyInput;
}

namespace ztrqs {

// Start-up, the loop until ESC (or SIGINT / SIGTERM), and shutdown. Returns the exit code: 0, or
// the failed start-up step's code (1 the port cannot be bound, 2 listen, 3 socket).
int RunServer(Server& s, uint16_t port, platform::KeyInput* keys);

// The loop in parts, for a driver that hands it its connections itself and runs it a turn at a time
// (no port, no keys): the tables emptied and a watch set made; one turn, whose wait lasts at most
// wait_cap_us; every socket closed.
bool LoopOpen(Server& s);
void LoopTurn(Server& s, int64_t wait_cap_us);
void LoopClose(Server& s);

}  // namespace ztrqs
