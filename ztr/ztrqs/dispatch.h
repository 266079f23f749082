// Dispatch: what a whole message from a connection is (the answer it owed, the next step of its
// exchange, or a message of its own) and the handler that serves it.
#pragma once

#include "ztr/ztrqs/server.h"

namespace ztrqs {

// Serves one whole message from the entry.
void ServeMessage(Server& s, ConnEntry& e, const common::Message& msg);

// HandlePacket: dispatches a message that starts something (not an exchange's next step, not an
// owed answer) after the checks of its code's rule. Returns 1 when a project registration was
// refused.
int HandlePacket(Server& s, ConnEntry& e, const common::Message& msg, int bytes);

}  // namespace ztrqs
