// Who may send what: the checks of a message against its code's rule (the role it needs, the payload
// it must at least carry, whose address it may carry), and the answers to a message that breaks them.
// Below every handler, so each handler sees only messages its sender may send, long enough to read;
// the rules themselves are rows of dispatch's table, beside each code's handler.
#pragma once

#include <cstdint>

#include "ztr/ztrqs/server.h"

namespace ztrqs {

enum class Role : uint8_t {
  kConsole,       // a console of a registered project
  kUnit,          // a unit entry (its program connected)
  kUnregistered,  // a connection that has registered nothing yet
  kNotUnit,       // a console or an unregistered connection
  kAny,
};

struct CodeRule {
  Role role;
  uint16_t min_payload;  // payload bytes the handler reads
  bool own_src;          // src must be the sender's own CONID
};

// Checks the message against its rule. False when it is refused (answered and counted already).
bool Admit(Server& s, ConnEntry& e, const common::Message& msg, const CodeRule& rule);

// Refuse: a message the sender may not send, or one too short for its code: logged, answered as an
// unknown code is (MSG_PACKET and MSG_BROADCAST with PKT_BAD_SOURCE in their ACK) and counted bad.
void Refuse(Server& s, ConnEntry& e, const common::Message& msg, const char* why);

// A console command names the unit at conid: it acts only within the console's own project.
// True with *unit the unit entry (null when the project has no such unit); false when refused.
bool ConsoleTarget(Server& s, ConnEntry& console, const common::Message& msg, uint32_t conid,
                   ConnEntry** unit);

// The preamble of a console command that names its unit by record (RUN, PAUSE, STOP, BYE, a state):
// decodes the record into r, checks the target and answers MSG_ACK. True when the project has the
// unit (*unit is set); false when it has not or the command was refused.
bool ConsoleCommand(Server& s, ConnEntry& console, const common::Message& msg, common::UnitDefinition& r,
                    ConnEntry** unit);

}  // namespace ztrqs
