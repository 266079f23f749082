// The listening socket and who gets in: the allow-list, the owner of a local peer's socket, the
// bound on unregistered connections from one address, and the table's room.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

// ListenSetup: the listening socket on the port, and the loop's watch set with it. Returns 0, or the
// failed step's code (1 bind, 2 listen or the watch set, 3 socket), logged.
int ListenSetup(Server& s, uint16_t port);
// AcceptConnection: takes the pending connection; a local peer is served only for the users allowed.
void AcceptConnection(Server& s);
// A new connection's socket, as accept gave it: refused (closed, logged) when its peer is not served
// or the table has no room for it, otherwise entered unregistered and watched.
void AdmitConnection(Server& s, int fd, const char* ip, uint16_t port);

}  // namespace ztrqs
