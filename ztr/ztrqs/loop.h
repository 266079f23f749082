// The main loop: accepting connections, servicing readable ones, dispatching messages, and the
// checks every handler applies to who may send what.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace term {
class KeyInput;
}

namespace ztrqs {

// Start-up, the loop until ESC (or SIGINT / SIGTERM), and shutdown. Returns the exit code.
int RunServer(Server& s, uint16_t port, term::KeyInput* keys);

// Dispatches one received message. Returns 1 when a project registration was refused.
int HandlePacket(Server& s, ConnEntry& e, const Message& msg, int bytes);

// A message the sender may not send, or one too short for its code: logged, answered as an unknown
// code is (MSG_PACKET and MSG_BROADCAST with PKT_BAD_SOURCE in their ACK) and counted as bad.
void Refuse(Server& s, ConnEntry& e, const Message& msg, const char* why);

// A console command names the unit at conid: it acts only within the console's own project.
// True with *unit the unit entry (null when the project has no such unit); false when refused.
bool ConsoleTarget(Server& s, ConnEntry& console, const Message& msg, uint32_t conid, ConnEntry** unit);

}  // namespace ztrqs
