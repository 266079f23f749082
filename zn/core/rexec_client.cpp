// The console's remote-execute client.
#include "zn/core/rexec_client.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

#include "common/fixed_text.h"
#include "common/framing.h"
#include "common/rexec_request.h"
#include "common/trace_log.h"
#include "platform/net.h"
#include "zn/core/dialog_rules.h"
#include "zn/core/port_override.h"
#include "zn/core/queue_link.h"
#include "zn/core/unit_launch.h"
#include "zn/core/unit_map.h"

using namespace common;

namespace zn::core {

namespace {

struct Target {
  in_addr address{};
  std::string dotted;
};

bool Resolve(const std::string& host, Target& target) {
  int err = 0;
  if (!platform::ResolveHost(host, &target.address, &err)) {
    TraceLog("Cannot resolve address [%s]: Error %d\n", host.c_str(), err);
    return false;
  }
  target.dotted = platform::DottedAddress(target.address);
  return true;
}

// How one request's exchange went: no connection, or what came back before the server closed.
struct Exchange {
  bool connected = false;
  int error = 0;        // of the connect, or of the receive that failed
  size_t got = 0;       // bytes of reply received
  bool closed = false;  // the server closed before a whole reply
  uint32_t value = 0;   // the reply, 0 when none came whole
};

// Sends the request, reads the 4-byte reply and closes. A connection that was not made is logged
// with the connect error alone.
Exchange Request(const Target& target, uint16_t port, const void* request, size_t len) {
  Exchange x;
  int fd = platform::TcpConnect(target.address, port, kPeerTimeoutMs, &x.error);
  if (fd < 0) {
    TraceLog("connect() error=%d ", x.error);
    return x;
  }
  x.connected = true;
  x.error = 0;
  if (send(fd, request, len, MSG_NOSIGNAL) != static_cast<ssize_t>(len)) TraceLog("sent() error %d", errno);

  // The server's answer is one 4-byte value; it is collected even if TCP splits it, within one wait
  // for all of it, so a server that trickles it cannot hold the console once per byte.
  uint8_t reply[255] = {};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kPeerTimeoutMs);
  while (x.got < 4) {
    pollfd p{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    int ready = left.count() > 0 ? poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) {
      x.error = ready == 0 ? ETIMEDOUT : errno;
      TraceLog("recv() error %d", x.error);
      break;
    }
    ssize_t r = recv(fd, reply + x.got, sizeof reply - x.got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      x.error = errno;
      TraceLog("recv() error %d", errno);
      // A reset before any byte is the same refusal as an orderly close.
      x.closed = errno == ECONNRESET;
    }
    if (r == 0) x.closed = true;
    if (r <= 0) break;
    x.got += static_cast<size_t>(r);
  }
  platform::CloseSocket(fd);
  if (x.got >= kRexecReplyBytes) x.value = DecodeReply(reply);
  return x;
}

template <size_t N>
void CopyText(char (&field)[N], const std::string& text, size_t most) {
  CopyField(field, text.substr(0, most));
}

}  // namespace

void SetRexecDefaults(UnitDefinition& unit) {
  unit = UnitDefinition{};
  CopyField(unit.host, "localhost");
  unit.port = kRexecDefaultPort;
  unit.process_handle = 0;
  CopyField(unit.command_line, "calc.exe");
  CopyField(unit.user, "guest");
}

std::string CommandText(const Console& c, const UnitDefinition& unit) {
  return FieldText(unit.command_line) + " " + FieldText(c.queue.address_text) + " " +
         std::to_string(static_cast<unsigned>(HubPort(c))) + " " + FieldText(c.project.name) + " " +
         FieldText(unit.name);
}

StartResult StartUnitProgram(Console& c, UnitDefinition& unit) {
  unit.process_handle = 0;
  const std::string text = CommandText(c, unit);
  // Started where the hub's address means another machine, the unit could never register: it would
  // end in START TIMEOUT with the cause to be found only on its host.
  const zn::launch::HubReachCheck reach = UnitHubReach(c, unit);
  if (reach.verdict == zn::launch::HubReach::kRefuse) {
    TraceLog("rexec: %s", reach.message.c_str());
    c.ui->MessageBox("Rexec", reach.message, MsgIcon::kError, MsgButtons::kOk);
    StartResult r;
    r.cause = StartCause::kHubUnreachable;
    r.text = reach.message;
    return r;
  }
  if (reach.verdict == zn::launch::HubReach::kWarn) TraceLog("warning: %s", reach.message.c_str());
  if (IsLaunchedHost(unit)) return LaunchUnitProgram(c, unit, text);
  if (text.size() > kMaxCommandText) {
    // Cutting it would start the program with the queue server's arguments lost or maimed.
    TraceLog("rexec: command text of %zu characters does not fit", text.size());
    char message[200];
    std::snprintf(message, sizeof message,
                  "The command line of %s is too long: with the queue server's address, port, project "
                  "and unit name it has %zu characters, at most %zu can be sent.",
                  FieldText(unit.name).c_str(), text.size(), kMaxCommandText);
    c.ui->MessageBox("Rexec", message, MsgIcon::kError, MsgButtons::kOk);
    StartResult r;
    r.cause = StartCause::kCommandTooLong;
    r.command_length = text.size();
    return r;
  }
  const StartResult r = StartRequest(FieldText(unit.host), RexecPort(c, unit), text);
  unit.process_handle = r.token;
  return r;
}

uint32_t RexecUnit(Console& c, UnitDefinition& unit) {
  return StartUnitProgram(c, unit).token;
}

uint32_t KillUnit(Console& c, UnitDefinition& unit) {
  uint32_t result = 0;
  if (IsLaunchedHost(unit)) {
    result = KillLaunchedUnit(c, unit);
  } else {
    result = SendKillRequest(FieldText(unit.host), RexecPort(c, unit), unit.process_handle);
    if (result != 0) unit.process_handle = 0;
  }
  // The tools unit's kills are no unit's of the project.
  const UnitDefinition* first = c.project.units;
  const std::less<const UnitDefinition*> before;
  if (result != 0 && !before(&unit, first) && before(&unit, first + c.project.count))
    c.timeline.Mark(static_cast<int>(&unit - first), TimelineMarkKind::kKill);
  return result;
}

StartResult StartRequest(const std::string& host, uint16_t port, const std::string& text) {
  StartResult r;
  Target target;
  if (!Resolve(host, target)) {
    r.cause = StartCause::kHostNotFound;
    return r;
  }
  if (port == kRexecDefaultPort)
    TraceLog("rexec(%s)...", target.dotted.c_str());
  else
    TraceLog("rexec(%s:%d)...", target.dotted.c_str(), port);
  // The NUL tells the server where the text ends, so it never waits for more or runs a part of it.
  const std::vector<uint8_t> request = EncodeStartRequest(text.substr(0, kMaxCommandText));
  const Exchange x = Request(target, port, request.data(), request.size());
  r.error = x.error;
  if (!x.connected) {
    r.cause = StartCause::kNoConnection;
    return r;
  }
  r.token = x.value;
  if (x.value != 0) {
    TraceLog("success: PID:%X", x.value);
    r.cause = StartCause::kStarted;
    r.error = 0;
    return r;
  }
  TraceLog("error: could not execute");
  if (x.got >= kRexecReplyBytes)
    r.cause = StartCause::kNotExecuted;
  else if (x.closed && x.got == 0)
    r.cause = StartCause::kClosedBeforeReply;
  else
    r.cause = StartCause::kNoReply;
  return r;
}

uint32_t SendStartRequest(const std::string& host, uint16_t port, const std::string& text) {
  return StartRequest(host, port, text).token;
}

uint32_t SendKillRequest(const std::string& host, uint16_t port, uint32_t token) {
  Target target;
  if (!Resolve(host, target)) return 0;
  if (port == kRexecDefaultPort)
    TraceLog("kill(%s) PID=%X...", target.dotted.c_str(), token);
  else
    TraceLog("kill(%s:%d) PID=%X...", target.dotted.c_str(), port, token);
  const std::vector<uint8_t> request = EncodeKillRequest(token);
  const Exchange x = Request(target, port, request.data(), request.size());
  if (!x.connected) return 0;
  const uint32_t result = x.value;
  if (result != 0)
    TraceLog("success: PID:%X destroyed", token);
  else
    TraceLog("error: could not destroy");
  return result;
}

void RexecParamsFromUnit(RexecParams& params, const UnitDefinition& unit) {
  CopyField(params.host, FieldText(unit.host));
  params.port = unit.port;
  params.process_token = unit.process_handle;
  CopyField(params.command_line, FieldText(unit.command_line));
  CopyField(params.user, FieldText(unit.user));
  CopyField(params.password, FieldText(unit.password));
}

void RexecParamsToUnit(const RexecParams& params, UnitDefinition& unit) {
  CopyField(unit.host, FieldText(params.host));
  unit.port = params.port;
  unit.process_handle = params.process_token;
  CopyField(unit.command_line, FieldText(params.command_line));
  CopyField(unit.user, FieldText(params.user));
  CopyField(unit.password, FieldText(params.password));
}

bool ReadHex(const std::string& text, uint32_t* value) {
  unsigned int v = 0;
  if (std::sscanf(text.c_str(), "%x", &v) != 1) return false;
  *value = v;
  return true;
}

RexecSheetFields RexecSheetFieldsFrom(const RexecParams& params) {
  return RexecSheetFields{FieldText(params.host), FieldText(params.command_line), std::to_string(params.port),
                          FieldText(params.user), FieldText(params.password)};
}

KillSheetFields KillSheetFieldsFrom(const RexecParams& params) {
  char pid[16];
  std::snprintf(pid, sizeof pid, "%x", params.process_token);
  return KillSheetFields{FieldText(params.host), pid, std::to_string(params.port), FieldText(params.user),
                         FieldText(params.password)};
}

namespace {

bool ApplyAdvanced(Console& c, const std::string& port_text, const std::string& user,
                   const std::string& password, const char* caption, RexecParams& params) {
  int32_t port = 0;
  if (!ReadDecimal(port_text, port)) {
    c.ui->MessageBox(caption, "Invalid Port number", MsgIcon::kError, MsgButtons::kOk);
    return false;
  }
  params.port = static_cast<uint16_t>(port);
  CopyText(params.user, user, 19);
  CopyText(params.password, password, 13);
  return true;
}

}  // namespace

bool ApplyRexecSheet(Console& c, const RexecSheetFields& fields, RexecParams& params) {
  CopyText(params.host, fields.host, 19);
  CopyText(params.command_line, fields.command_line, 253);
  return ApplyAdvanced(c, fields.port, fields.user, fields.password, "Remote Execute - Run", params);
}

bool ApplyKillSheet(Console& c, const KillSheetFields& fields, RexecParams& params) {
  uint32_t token = 0;
  if (!ReadHex(fields.pid, &token)) {
    c.ui->MessageBox("Remote Execute (Kill)", "Invalid PID", MsgIcon::kError, MsgButtons::kOk);
    return false;
  }
  CopyText(params.host, fields.host, 19);
  params.process_token = token;
  return ApplyAdvanced(c, fields.port, fields.user, fields.password, "Remote Execute (Kill)", params);
}

StartResult UnitRexec(Console& c) {
  if (!c.HasSelection()) return StartResult{};
  const int index = c.selected_unit;
  UnitDefinition& unit = c.project.units[index];
  TraceLog("REXEC:%s", FieldText(unit.name).c_str());
  const bool was_connected = !ProgramNotConnected(unit.state);
  // Marked first: what the program reports while it starts comes after its start.
  c.timeline.Mark(index, TimelineMarkKind::kStart);
  const StartResult result = StartUnitProgram(c, unit);
  if (result.token != 0) {
    if (!c.queue.connected()) return result;
    const UnitDefinition record = OutgoingRecord(unit);
    const uint16_t reply = SendRequest(c, MSG_REXEC_TRY, &record, sizeof record);
    // A state report that crossed the request carried the server's record from before it knew of
    // this start; the token is the console's own, and a later Kill needs it.
    if (unit.process_handle == 0 && unit.unit_id == record.unit_id)
      unit.process_handle = record.process_handle;
    if (reply != MSG_ALREADY_RUNNING) return result;
    // A program that starts quickly registers before its start is announced. It is the one just
    // started, not a second run: the server keeps its token, and there is nothing to warn about.
    if (was_connected)
      c.ui->MessageBox("Rexec", "Can not run twice.", MsgIcon::kWarning, MsgButtons::kOk);
    else
      TraceLog("%s registered before its start was announced", FieldText(unit.name).c_str());
    return result;
  }
  unit.state = UNIT_REXEC_FAILED;
  c.timeline.StateReported(index, FieldText(unit.name), unit.state);
  SelectUnitNow(c, nullptr, index);
  if (!c.queue.connected()) return result;
  const UnitDefinition record = OutgoingRecord(unit);
  SendRequest(c, MSG_UNIT_STATE, &record, sizeof record);
  return result;
}

void UnitRexecCommand(Console& c) {
  UnitRexec(c);
}

void UnitKillCommand(Console& c) {
  if (!c.HasSelection()) return;
  KillUnit(c, c.project.units[c.selected_unit]);
  DrawUnitNow(c, c.selected_unit);
}

namespace {

// A Tools sheet on the tools unit: a value that does not read keeps the sheet open with what was
// typed, until OK or Cancel. True when the sheet ended with its values in the tools unit.
template <typename Fields, typename Show, typename Apply>
bool ToolsSheet(Console& c, Fields initial, Show show, Apply apply) {
  RexecParams& params = c.rexec_params;
  params.confirmed = 0;
  auto fields = show(initial);
  while (fields && !apply(*fields, params)) fields = show(*fields);
  if (!fields) return false;
  params.confirmed = 1;
  RexecParamsToUnit(params, c.tools_unit);
  return true;
}

}  // namespace

void ToolsRexecCommand(Console& c) {
  RexecParamsFromUnit(c.rexec_params, c.tools_unit);
  const bool confirmed = ToolsSheet(
      c, RexecSheetFieldsFrom(c.rexec_params),
      [&c](const RexecSheetFields& f) { return c.ui->RexecSheet(f); },
      [&c](const RexecSheetFields& f, RexecParams& p) { return ApplyRexecSheet(c, f, p); });
  if (confirmed) RexecUnit(c, c.tools_unit);
}

void ToolsKillCommand(Console& c) {
  RexecParamsFromUnit(c.rexec_params, c.tools_unit);
  const bool confirmed = ToolsSheet(
      c, KillSheetFieldsFrom(c.rexec_params), [&c](const KillSheetFields& f) { return c.ui->KillSheet(f); },
      [&c](const KillSheetFields& f, RexecParams& p) { return ApplyKillSheet(c, f, p); });
  if (confirmed) KillUnit(c, c.tools_unit);
}

}  // namespace zn::core
