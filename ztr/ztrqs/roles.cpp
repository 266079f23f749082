#include "ztr/ztrqs/roles.h"

#include "ztr/ztrqs/conn_table.h"
#include "ztr/ztrqs/delivery.h"
#include "ztr/ztrqs/output.h"

using namespace common;

namespace ztrqs {

namespace {

bool OfRegisteredProject(const Server& s, const ConnEntry& e) {
  for (const auto& p : s.ProjList) {
    if (p.in_use && p.PROID == e.PROID) return true;
  }
  return false;
}

// Why the sender may not send the code in its role, or null.
const char* RoleProblem(const Server& s, const ConnEntry& e, Role role) {
  switch (role) {
    case Role::kConsole:
      return IsConsole(e) && OfRegisteredProject(s, e) ? nullptr : "not a console of a registered project";
    case Role::kUnit:
      return IsUnitEntry(e) ? nullptr : "not a registered unit";
    case Role::kUnregistered:
      return IsUnregistered(e) ? nullptr : "the connection is registered already";
    case Role::kNotUnit:
      return IsUnitEntry(e) ? "a unit cannot register a project" : nullptr;
    case Role::kAny:
      return nullptr;
  }
  return nullptr;
}

}  // namespace

bool Admit(Server& s, ConnEntry& e, const Message& msg, const CodeRule& rule) {
  const char* why = msg.header.len < rule.min_payload ? "payload too short" : RoleProblem(s, e, rule.role);
  if (why == nullptr && rule.own_src && msg.header.src != e.CONID)
    why = "src is not the sender's own address";
  if (why == nullptr) return true;
  Refuse(s, e, msg, why);
  return false;
}

void Refuse(Server& s, ConnEntry& e, const Message& msg, const char* why) {
  LogLine(s, "%s message %d from connection %02d (CONID %04X) refused: %s", kProblem, msg.header.code,
          SlotOf(s, e), e.CONID, why);
  LogLine(s, "??? Don't know what to do with this one. ???");
  if (msg.header.code == MSG_PACKET || msg.header.code == MSG_BROADCAST)
    AnswerAckValue(s, e, PKT_BAD_SOURCE);
  else
    Answer(s, e, MSG_ACK);
  ++s.bad_packets;
}

bool ConsoleTarget(Server& s, ConnEntry& console, const Message& msg, uint32_t conid, ConnEntry** unit) {
  if (conid > 0xFFFF || ProjectOf(static_cast<uint16_t>(conid)) != console.PROID) {
    Refuse(s, console, msg, "the unit is not in the console's project");
    return false;
  }
  *unit = FindUnit(s, static_cast<uint16_t>(conid));
  return true;
}

bool ConsoleCommand(Server& s, ConnEntry& console, const Message& msg, UnitDefinition& r, ConnEntry** unit) {
  DecodeUnitDefinition(msg.payload, msg.header.len, r);
  if (!ConsoleTarget(s, console, msg, msg.header.src + r.unit_id, unit)) return false;
  Answer(s, console, MSG_ACK);
  return *unit != nullptr;
}

}  // namespace ztrqs
