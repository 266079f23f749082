// Unit supervision: start deadlines, states set by the console or reported by the unit, screen
// text relayed to the consoles and keys relayed to the unit, and "Bye".
#pragma once

#include "ztr/ztrqs/server.h"

namespace ztrqs {

void HandleRexecTry(Server& s, ConnEntry& console, const common::Message& msg);
void HandleUnitState(Server& s, ConnEntry& console, const common::Message& msg);
void HandleBye(Server& s, ConnEntry& console, const common::Message& msg);
void HandleKey(Server& s, ConnEntry& console, const common::Message& msg);

// COMPLETED, PAUSED, STOPPED, AT_BARRIER and SCANF: the unit is parked until its console (or its
// barrier) sends it a command.
void HandleStateReport(Server& s, ConnEntry& unit, const common::Message& msg);
void HandleUnitRunning(Server& s, ConnEntry& unit, const common::Message& msg);
void HandleScreenText(Server& s, ConnEntry& unit, const common::Message& msg);

void CheckTimers(Server& s);

}  // namespace ztrqs
