#include "ztr/ztrqs/registry.h"

#include <cstring>

#include "common/fixed_text.h"
#include "ztr/ztrqs/barriers.h"
#include "ztr/ztrqs/clock.h"
#include "ztr/ztrqs/conn_table.h"
#include "ztr/ztrqs/delivery.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/store.h"

using namespace common;

namespace ztrqs {

namespace {

// A text payload as a terminated string of at most cap - 1 characters.
template <size_t N>
void PayloadText(const Message& msg, size_t offset, char (&out)[N]) {
  std::memset(out, 0, N);
  if (msg.header.len <= offset) return;
  size_t n = strnlen(reinterpret_cast<const char*>(msg.payload + offset), msg.header.len - offset);
  if (n > N - 1) n = N - 1;
  std::memcpy(out, msg.payload + offset, n);
}

template <size_t N>
void Terminate(char (&field)[N]) {
  field[N - 1] = '\0';
}

// Texts of a record from outside are cut at their field, so every later use stays inside it. A
// password is kept by no one but its console: the server would show it to whoever refreshes.
void TerminateTexts(UnitDefinition& r) {
  Terminate(r.name);
  Terminate(r.host);
  Terminate(r.user);
  std::memset(r.password, 0, sizeof r.password);
  Terminate(r.command_line);
}

// Why a definition creates no entry, or null when it is sound.
const char* DefinitionProblem(Server& s, uint16_t proid, const Message& msg, UnitDefinition& r) {
  if (!DecodeUnitDefinition(msg.payload, msg.header.len, r)) return "record too short";
  // Another console of the project may have unregistered it meanwhile; its PROID may come again.
  if (ProjFindById(s, proid) == nullptr) return "the project is unregistered";
  // Connections that arrived meanwhile may have taken the room: they come and go, a unit would stay.
  if (s.conn_count >= kMaxConnections) return "the table is full";
  TerminateTexts(r);
  if (r.unit_id == 0) return "unit ID 0";
  if (r.unit_id > 255) return "unit ID above 255";
  for (const auto& e : s.ConnList) {
    if (!e.in_use || e.PROID != proid || !IsUnitEntry(e)) continue;
    if (e.unit.unit_id == r.unit_id) return "unit ID already defined";
    if (std::strncmp(e.unit.name, r.name, sizeof r.name) == 0) return "unit name already defined";
  }
  return nullptr;
}

}  // namespace

ProjEntry* ProjFind(Server& s, const char* name) {
  for (auto& p : s.ProjList) {
    if (p.in_use && std::strcmp(p.name, name) == 0) return &p;
  }
  return nullptr;
}

ProjEntry* ProjFindById(Server& s, uint16_t proid) {
  for (auto& p : s.ProjList) {
    if (p.in_use && p.PROID == proid) return &p;
  }
  return nullptr;
}

uint16_t NextProid(const Server& s) {
  unsigned highest = 0;
  for (const auto& p : s.ProjList) {
    if (p.in_use && p.PROID > highest) highest = p.PROID;
  }
  if (highest + 0x0100 <= kHighestProid) return static_cast<uint16_t>(highest + 0x0100);
  for (unsigned proid = 0x0100; proid <= kHighestProid; proid += 0x0100) {
    bool used = false;
    for (const auto& p : s.ProjList) used = used || (p.in_use && p.PROID == proid);
    if (!used) return static_cast<uint16_t>(proid);
  }
  return 0;  // unreachable: at most 5 of 255 are ever in use
}

ProjEntry* ProjListAdd(Server& s, const char* name, int units) {
  if (s.proj_count >= kMaxProjects || ProjFind(s, name) != nullptr) return nullptr;
  const uint16_t proid = NextProid(s);
  for (auto& p : s.ProjList) {
    if (p.in_use) continue;
    ++s.proj_count;
    p.in_use = 1;
    CopyField(p.name, name);
    p.PROID = proid;
    p.units = static_cast<uint8_t>(units);
    p.buffer = BufferAlloc(s, proid, kStoreSize);
    return &p;
  }
  return nullptr;
}

void ProjListDel(Server& s, uint16_t proid) {
  ProjEntry* p = ProjFindById(s, proid);
  if (p == nullptr) return;
  --s.proj_count;
  if (p->buffer != nullptr) BufferFree(s, p->buffer);
  std::memset(p, 0, sizeof *p);
}

int RegisterProject(Server& s, ConnEntry& console, const Message& msg) {
  const int units = static_cast<int8_t>(msg.payload[0]);
  char name[13];
  PayloadText(msg, 4, name);
  char shown[sizeof name + 1];
  Print(s, "Project:%s, units:%d\n", Shown(name, shown), units);

  if (ProjEntry* existing = ProjFind(s, name); existing != nullptr) {
    console.CONID = console.PROID = existing->PROID;
    console.buffer = nullptr;
    return MSG_PROJECT_EXISTS;
  }
  // Beside its definitions and the consoles, the table must keep a slot for the connection on
  // which a unit program arrives, or no unit of the project could ever register.
  if (units < 0 || units > kMaxProjectUnits || units + s.conn_count + SlotsPromised(s) + 1 > kMaxConnections)
    return MSG_NO_CONNECTIONS;
  if (s.proj_count >= kMaxProjects) return MSG_TOO_MANY_PROJECTS;
  ProjEntry* project = ProjListAdd(s, name, units);
  if (project == nullptr) return MSG_TOO_MANY_PROJECTS;
  const uint16_t proid = project->PROID;
  console.CONID = console.PROID = proid;
  Answer(s, console, MSG_PROJECT_ACCEPTED, &proid, sizeof proid);
  if (units > 0) {
    BeginStep(console, Step::kUnitDefinitions);
    console.exchange.total = units;
    console.exchange.proid = proid;
    CopyField(console.exchange.name, name);
  }
  return 0;
}

void HandleProjectDefinition(Server& s, ConnEntry& console, const Message& msg) {
  const int result = RegisterProject(s, console, msg);
  if (result == MSG_PROJECT_EXISTS)
    Answer(s, console, MSG_PROJECT_EXISTS, &console.PROID, sizeof console.PROID);
  else if (result != 0)
    Answer(s, console, static_cast<uint16_t>(result));
}

void ContinueUnitDefinition(Server& s, ConnEntry& console, const Message& msg) {
  Exchange& x = console.exchange;
  const int32_t index = x.index;
  UnitDefinition r;
  if (const char* problem = DefinitionProblem(s, x.proid, msg, r); problem != nullptr) {
    char shown[sizeof x.name + 1];
    LogLine(s, "%s definition %d of project %s creates no unit: %s", kProblem, index, Shown(x.name, shown),
            problem);
  } else if (ConnEntry* unit = ConnListAdd(s, -1, static_cast<uint16_t>(x.proid + r.unit_id), x.proid, &r);
             unit != nullptr) {
    unit->buffer = BufferAlloc(s, unit->CONID, kStoreSize);
    unit->screen = ScreenNew(s);
  }
  AnswerAckValue(s, console, index);
  // A console that falls silent mid-way is dropped; the definitions received so far stay.
  if (++x.index < x.total)
    BeginStep(console, Step::kUnitDefinitions);
  else
    EndExchange(s, console);
}

void UpdateRequest(Server& s, ConnEntry& e, const Message& msg) {
  char name[21];
  PayloadText(msg, 0, name);
  char shown[sizeof name + 1];
  LogLine(s, "Request for project:%s", Shown(name, shown));
  ProjEntry* project = ProjFind(s, name);
  if (project == nullptr) {
    const uint8_t zero = 0;
    Answer(s, e, MSG_NO_SUCH_PROJECT, &zero, 1);
    return;
  }
  const uint8_t units = project->units;
  Answer(s, e, MSG_UPDATE_REQUEST, &units, 1);
  BeginStep(e, Step::kRefreshCount);
  e.exchange.proid = project->PROID;
  e.exchange.total = units;
  CopyField(e.exchange.name, name);
}

void ContinueRefresh(Server& s, ConnEntry& e, const Message& msg) {
  (void)msg;  // every answer of the refresh is taken as one, whatever it is
  Exchange& x = e.exchange;
  if (x.step == Step::kRefreshRecord) {
    const ConnEntry& u = s.ConnList[x.cursor];
    const bool same = u.in_use && u.PROID == x.proid && u.screen != nullptr;
    ScreenBuffer blank;
    if (!same) ScreenBufferClear(&blank);
    Answer(s, e, MSG_UPDATE_REQUEST, same ? u.screen : &blank, sizeof(ScreenBuffer));
    BeginStep(e, Step::kRefreshScreen);
    return;
  }
  int from = 0;
  if (x.step == Step::kRefreshScreen) {
    ++x.index;  // units sent whole
    from = x.cursor + 1;
  }
  for (int i = from; i < kMaxConnections; ++i) {
    ConnEntry& u = s.ConnList[i];
    if (!u.in_use || u.PROID != x.proid || u.unit.unit_id == 0) continue;
    LogLine(s, "sending %d unitt", i);
    Answer(s, e, MSG_UPDATE_REQUEST, &u.unit, sizeof u.unit);
    x.cursor = i;
    BeginStep(e, Step::kRefreshRecord);
    return;
  }
  if (x.index != x.total) {
    char shown[sizeof x.name + 1];
    LogLine(s, "%s project %s has units %d but we found just %d", kProblem, Shown(x.name, shown), x.total,
            x.index);
  }
  EndExchange(s, e);
}

void UnregisterProject(Server& s, ConnEntry& console, const Message&) {
  const uint16_t proid = console.PROID;
  Answer(s, console, MSG_ACK);
  for (auto& e : s.ConnList) {
    if (e.in_use && e.PROID == proid && e.unit.unit_id != 0) ConnListDel(s, e);
  }
  BarriersFreeProject(s, proid);
  NotifyZNConsole(s, proid, QS_ADDRESS, MSG_UNREGISTER_DONE, &proid, sizeof proid);
  ProjListDel(s, proid);
  // The project's consoles go back to being unregistered: a project registered later may get the
  // same PROID, and its events must not reach them.
  for (auto& e : s.ConnList) {
    if (e.in_use && IsConsole(e) && e.PROID == proid) {
      e.CONID = e.PROID = 0;
      e.register_by_ms = NowMs() + s.register_within_ms;
    }
  }
}

void RegisterUnit(Server& s, ConnEntry& e, const Message& msg) {
  char project_name[21];
  PayloadText(msg, 0, project_name);
  char shown[sizeof project_name + 1];
  LogLine(s, "unit has connected asking about project:%s", Shown(project_name, shown));
  ProjEntry* project = ProjFind(s, project_name);
  if (project == nullptr) {
    Answer(s, e, MSG_UNIT_REFUSED);
    ConnListDel(s, e);
    return;
  }
  SendTo(s, e, MSG_UNIT_PROID, 0, QS_ADDRESS, project->PROID, nullptr, 0);
  BeginStep(e, Step::kUnitName);
  e.exchange.proid = project->PROID;
}

void ContinueUnitName(Server& s, ConnEntry& e, const Message& msg) {
  const uint16_t proid = e.exchange.proid;
  char unit_name[21];
  PayloadText(msg, 0, unit_name);
  char shown[sizeof unit_name + 1];
  LogLine(s, "unit is asking for name %s inproject %04X", Shown(unit_name, shown), msg.header.src);

  // The project may have gone while the unit took its time.
  ConnEntry* unit = nullptr;
  for (auto& u : s.ConnList) {
    if (ProjFindById(s, proid) == nullptr) break;
    if (u.in_use && u.PROID == proid && IsUnitEntry(u) && std::strncmp(u.unit.name, unit_name, 20) == 0) {
      unit = &u;
      break;
    }
  }
  if (unit == nullptr || unit->socket >= 0) {
    Answer(s, e, MSG_UNIT_REFUSED);
    ConnListDel(s, e);
    return;
  }
  SendTo(s, e, MSG_UNIT_ACCEPTED, 0, QS_ADDRESS, unit->CONID, nullptr, 0);
  // The connection moves to the unit's entry with everything it has in and out.
  unit->socket = e.socket;
  unit->dead = false;
  unit->owes_answer = false;
  unit->held = false;
  unit->link = e.link;
  // What waited for the connection while it registered can only be the operator's ping, which is not
  // for units: it is not sent, and the ping goes on to the next connection.
  unit->link.held_used = 0;
  if (s.ping_active && s.ping_slot == SlotOf(s, e)) s.ping_resume = true;
  WatchMoved(s, *unit);
  std::memset(&unit->exchange, 0, sizeof unit->exchange);
  MarkDirty(s, *unit);
  unit->unit.state = UNIT_STARTED;
  unit->ran = true;
  if (unit->start_deadline != 0) {
    unit->start_deadline = 0;
    --s.TIMER;
  }
  std::memset(&e, 0, sizeof e);
  e.socket = -1;
  --s.conn_count;
  NotifyState(s, *unit);
  EndExchange(s, *unit);
}

}  // namespace ztrqs
