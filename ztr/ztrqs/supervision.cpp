#include "ztr/ztrqs/supervision.h"

#include <cstring>
#include <ctime>

#include "ztr/ztrqs/delivery.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/packets.h"
#include "ztr/ztrqs/roles.h"

using namespace common;

namespace ztrqs {

namespace {

int32_t NowSeconds() {
  return static_cast<int32_t>(std::time(nullptr));
}

void ClearDeadline(Server& s, ConnEntry& unit) {
  if (unit.start_deadline == 0) return;
  unit.start_deadline = 0;
  --s.TIMER;
}

template <size_t N>
void Terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

}  // namespace

void HandleRexecTry(Server& s, ConnEntry& console, const Message& msg) {
  UnitDefinition r;
  DecodeUnitDefinition(msg.payload, msg.header.len, r);
  ConnEntry* unit = nullptr;
  if (!ConsoleTarget(s, console, msg, msg.header.src + r.unit_id, &unit)) return;
  if (unit == nullptr) {
    Answer(s, console, MSG_ACK);
    return;
  }
  if (unit->socket >= 0) {
    Answer(s, console, MSG_ALREADY_RUNNING);
    // A quickly started program registers before its start is announced; it is the program the
    // console has just started, so keep its token, or the console could never kill it.
    if (unit->unit.process_handle == 0 && r.process_handle != 0) {
      unit->unit.process_handle = r.process_handle;
      NotifyState(s, *unit);
    }
    return;
  }
  Terminate(r.name);
  Terminate(r.host);
  Terminate(r.user);
  std::memset(r.password, 0, sizeof r.password);  // as in its definition: no password is kept here
  Terminate(r.command_line);
  // The unit was found by src + the record's ID, whatever each is: it keeps its own ID, by which it is
  // removed with its project and known to its consoles.
  r.unit_id = unit->unit.unit_id;
  unit->unit = r;
  unit->unit.state = UNIT_START_PENDING;
  unit->unit.highlighted = 0;
  // A second start of a pending unit moves its deadline; it is still one deadline to count.
  if (unit->start_deadline == 0) ++s.TIMER;
  unit->start_deadline = NowSeconds() + r.start_timeout;
  Answer(s, console, MSG_ACK);
  NotifyState(s, *unit);
}

void HandleUnitState(Server& s, ConnEntry& console, const Message& msg) {
  UnitDefinition r;
  ConnEntry* unit = nullptr;
  // The console has its answer before anything else: a notification ahead of it would cross its
  // request.
  if (!ConsoleCommand(s, console, msg, r, &unit)) return;
  ReleaseHeld(s, *unit);  // a held request came first and is parked first
  unit->unit.state = r.state;
  ClearDeadline(s, *unit);
  NotifyState(s, *unit);
}

void HandleBye(Server& s, ConnEntry& console, const Message& msg) {
  UnitDefinition r;
  ConnEntry* unit = nullptr;
  if (!ConsoleCommand(s, console, msg, r, &unit)) return;
  ReleaseHeld(s, *unit);  // a held request came first: its MSG_WAIT goes out before the BYE
  SendEvent(s, *unit, MSG_BYE, QS_ADDRESS, console.CONID, nullptr, 0, nullptr);
}

void HandleKey(Server& s, ConnEntry& console, const Message& msg) {
  ConnEntry* unit = nullptr;
  if (!ConsoleTarget(s, console, msg, msg.header.dst, &unit)) return;
  if (unit == nullptr) return;
  uint8_t key[4];
  std::memcpy(key, msg.payload, sizeof key);
  const char echo[2] = {static_cast<char>(key[0]), '\0'};
  char shown[sizeof echo + 1];
  Print(s, "'%s'", Shown(echo, shown));
  NotifyZNConsole(s, console.PROID, unit->CONID, MSG_SCREEN_TEXT, echo, sizeof echo);
  // After the echo, which the console takes as the sign its key was read: a held request came
  // first, so its MSG_WAIT goes out before the key.
  ReleaseHeld(s, *unit);
  SendEvent(s, *unit, MSG_KEY, QS_ADDRESS, unit->CONID, key, sizeof key, nullptr);
  if (unit->screen != nullptr) ScreenBufferAppend(unit->screen, echo);
}

void HandleStateReport(Server& s, ConnEntry& unit, const Message& msg) {
  switch (msg.header.code) {
    case MSG_UNIT_COMPLETED:
      unit.unit.state = UNIT_COMPLETED;
      break;
    case MSG_UNIT_PAUSED:
      unit.unit.state = UNIT_PAUSED;
      break;
    case MSG_UNIT_STOPPED:
      unit.unit.state = UNIT_STOPPED;
      break;
    case MSG_UNIT_AT_BARRIER:
      unit.unit.state = UNIT_BARRIER;
      break;
    default:
      unit.unit.state = UNIT_SCANF;
      break;
  }
  unit.unit.highlighted = 0;
  NotifyState(s, unit);
  ParkUnit(s, unit, unit.PROID);
}

void HandleUnitRunning(Server& s, ConnEntry& unit, const Message&) {
  Answer(s, unit, MSG_ACK);
  unit.unit.state = UNIT_RUNNING;
  unit.unit.highlighted = 0;
  NotifyState(s, unit);
}

void HandleScreenText(Server& s, ConnEntry& unit, const Message& msg) {
  Answer(s, unit, MSG_ACK);
  NotifyZNConsole(s, unit.PROID, unit.CONID, MSG_SCREEN_TEXT, msg.payload, msg.header.len);
  if (unit.screen == nullptr) return;
  // The text is cut at its len, whether or not the unit sent its zero byte.
  char text[kMaxPayload + 1];
  std::memcpy(text, msg.payload, msg.header.len);
  text[msg.header.len] = '\0';
  ScreenBufferAppend(unit.screen, text);
}

void CheckTimers(Server& s) {
  const int32_t now = NowSeconds();
  for (auto& e : s.ConnList) {
    if (!e.in_use || e.start_deadline <= 0 || e.start_deadline >= now) continue;
    if (--s.TIMER < 0) LogLine(s, "%s TIMER<0.", kProblem);
    e.start_deadline = 0;
    e.unit.state = UNIT_START_TIMEOUT;
    e.unit.process_handle = 0;
    NotifyState(s, e);
  }
}

}  // namespace ztrqs
