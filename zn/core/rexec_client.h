// Starting and killing unit programs through the remote-execute server of their host: the command
// text, the two one-connection requests, the Unit and Tools commands and the sheets' working record.
#pragma once

#include <cstdint>
#include <string>

#include "zn/core/console.h"
#include "zn/core/start_result.h"

namespace zn::core {

inline constexpr uint16_t kRexecDefaultPort = 1999;

// The tools unit's defaults: "localhost", 1999, no token, "calc.exe", "guest", no password, no name.
void SetRexecDefaults(common::UnitDefinition& unit);

// "%s %s %d %s %s": command line, queue-server address text, port, project name, unit name.
std::string CommandText(const Console& c, const common::UnitDefinition& unit);

// Starts the unit's program; its token goes into process_handle and is returned (0 = failure). A
// command text longer than the server can read is refused with a "Rexec" message, nothing is sent.
// The ports are the run's (port_override.h).
StartResult StartUnitProgram(Console& c, common::UnitDefinition& unit);
uint32_t RexecUnit(Console& c, common::UnitDefinition& unit);
// Kills the unit's process by its token; a non-zero reply clears process_handle. Returns the reply.
uint32_t KillUnit(Console& c, common::UnitDefinition& unit);

// One connection each: the request, one 4-byte reply (0 when none came). Connection and reply are
// each waited for at most kPeerTimeoutMs.
StartResult StartRequest(const std::string& host, uint16_t port, const std::string& text);
uint32_t SendStartRequest(const std::string& host, uint16_t port, const std::string& text);
uint32_t SendKillRequest(const std::string& host, uint16_t port, uint32_t token);

// The six fields the sheets edit: host, port, token, command line, user, password.
void RexecParamsFromUnit(RexecParams& params, const common::UnitDefinition& unit);
void RexecParamsToUnit(const RexecParams& params, common::UnitDefinition& unit);

// The sheets' texts read back, as their OK does: host 19, command line 253, user 19, password 13
// characters; the port must read as a decimal integer (low 16 bits kept), the PID as a hexadecimal
// one. False, with the box the sheet shows captioned caption, when a number does not read.
bool ApplyRexecSheet(Console& c, const RexecSheetFields& fields, RexecParams& params);
bool ApplyKillSheet(Console& c, const KillSheetFields& fields, RexecParams& params);
RexecSheetFields RexecSheetFieldsFrom(const RexecParams& params);
KillSheetFields KillSheetFieldsFrom(const RexecParams& params);
// A "%x" scan that must convert at least one item (an optional 0x prefix is allowed).
bool ReadHex(const std::string& text, uint32_t* value);

// Unit > Rexec and Unit > Kill on the selected unit; Tools > Rexec and Tools > Kill on the tools unit.
// UnitRexec is Unit > Rexec that also tells what the start came to (a default result: no selection).
StartResult UnitRexec(Console& c);
void UnitRexecCommand(Console& c);
void UnitKillCommand(Console& c);
void ToolsRexecCommand(Console& c);
void ToolsKillCommand(Console& c);

}  // namespace zn::core
