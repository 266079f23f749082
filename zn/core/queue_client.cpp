// The console's queue-server client.
#include "zn/core/queue_client.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "zn/core/save_prompt.h"
#include "zn/core/unit_map.h"
#include "zn/core/unit_screens.h"

namespace {

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

std::string PayloadText(const Message& msg) {
  const char* p = reinterpret_cast<const char*>(msg.payload);
  return std::string(p, strnlen(p, msg.header.len));
}

// A notification that crossed a request: what it reports is taken in, but the server has taken the
// request as its answer, so nothing is sent back.
void ApplyNotification(Console& c, const Message& msg) {
  switch (msg.header.code) {
    case MSG_UNIT_STATE: {
      UnitDefinition record;
      if (DecodeUnitDefinition(msg.payload, msg.header.len, record)) {
        TraceLog("%s - %s ", FieldText(record.name).c_str(), StateName(record.state));
        UpdateUnitState(c, record);
      }
      break;
    }
    case MSG_SCREEN_TEXT: {
      const std::string text = PayloadText(msg);
      PrintedTextAppend(c, PrintedTextTarget(c, msg.header.src, text.c_str()), text.c_str());
      break;
    }
    case MSG_UNREGISTER_DONE:
      ProjectDisconnect(c);
      break;
    default:  // a ping needs nothing but its answer, which the crossing request already was
      break;
  }
}

void ConnectionLost(Console& c, int error) {
  OnQueueSocketEvent(c, QueueEvent::kClose, error);
}

}  // namespace

const QueueLinkEvents kQueueClientEvents{AnswerNotification, ApplyNotification, ConnectionLost};

int ProjectRegister(Console& c) {
  Project& p = c.project;
  TraceLog("Registering %s on %s:%d", FieldText(p.name).c_str(), FieldText(p.server_host).c_str(),
           p.server_port);
  c.queue.events = &kQueueClientEvents;
  if (ServerConnect(c) != 0) return 1;
  UnitScreensReset(c);

  uint8_t definition[16] = {};
  const int32_t count = p.count;
  std::memcpy(definition, &count, sizeof count);
  std::memcpy(definition + 4, p.name, 12);
  definition[15] = 0;
  Message answer;
  // Nothing is notified to a connection that has not registered, so nothing can cross here.
  if (!QueueSend(c, MSG_PROJECT_DEFINITION, 0, 0, definition, sizeof definition) ||
      !QueueReceive(c, answer, kQueueReplyTimeoutMs)) {
    ProjectDisconnect(c);
    return 1;
  }
  const uint16_t code = answer.header.code;
  TraceLog("answer:%s", MessageName(code));

  if (code == MSG_PROJECT_EXISTS) {
    c.queue.proid = answer.PayloadAs<uint16_t>();
    TraceLog("PROID =%04X", c.queue.proid);
    return MSG_PROJECT_EXISTS;
  }
  if (code == MSG_PROJECT_ACCEPTED) {
    c.queue.proid = answer.PayloadAs<uint16_t>();
    TraceLog("PROID =%04X", c.queue.proid);
    for (int i = 0; i < p.count; ++i) p.units[i].state = UNIT_GHOST;
    for (int i = 0; i < p.count; ++i) {
      UnitScreenEnsure(c, i);
      Message ack;
      const UnitDefinition record = OutgoingRecord(p.units[i]);
      if (!QueueSend(c, MSG_UNIT_DEFINITION, c.queue.proid, QS_ADDRESS, &record, sizeof record) ||
          !QueueReceive(c, ack)) {
        ProjectDisconnect(c);
        return 1;
      }
    }
    InvalidateMap(c);
    return 0;
  }
  c.ui->MessageBox("Register Project", Format("Huston we've got a problem.\n%s", MessageName(code)),
                   MsgIcon::kError, MsgButtons::kOk);
  ProjectDisconnect(c);
  // A refusal must never read as "accepted" (code 0 would): an ACK in its place counts as no answer.
  return code == MSG_ACK ? 1 : code;
}

MsgAnswer AskAlreadyRegistered(Console& c) {
  const Project& p = c.project;
  const MsgAnswer answer = c.ui->MessageBox(
      "Register Project",
      Format("Project %s is already registered and active on %s:%d.\n       Would you like to download "
             "information from ZUZI and update your project?",
             FieldText(p.name).c_str(), FieldText(p.server_host).c_str(), p.server_port),
      MsgIcon::kWarning, MsgButtons::kYesNoCancel);
  if (answer == MsgAnswer::kYes && c.project.dirty) {
    if (SaveChangesPrompt(c) == MsgAnswer::kCancel) return MsgAnswer::kCancel;
    return MsgAnswer::kYes;
  }
  return answer;
}

int ProjectRefresh(Console& c) {
  Project& p = c.project;
  if (!c.queue.connected()) {
    c.ui->MessageBox("Project Refresh", "no connection to ZUZI", MsgIcon::kInformation, MsgButtons::kOk);
    return 1;
  }
  TraceLog("ProjectRefresh(%s) on %s:%d.", FieldText(p.name).c_str(), FieldText(p.server_host).c_str(),
           p.server_port);
  const std::string name = FieldText(p.name);
  Message msg;
  if (!QueueExchange(c, MSG_UPDATE_REQUEST, 0, 0, name.c_str(), static_cast<uint16_t>(name.size() + 1), msg))
    return 1;
  if (msg.header.code != MSG_UPDATE_REQUEST) return 1;

  int announced = msg.header.len >= 1 ? msg.payload[0] : 0;
  TraceLog("waiting for %d definitions", announced);
  // The table has 30 places whatever the byte says.
  if (announced > kProjectUnits) announced = kProjectUnits;
  if (!QueueSend(c, MSG_ACK, 0, 0, nullptr, 0)) return 1;
  StackingOrderReset(c.map);
  // The server's records come without passwords; each unit keeps the one it has here.
  struct Secret {
    uint16_t unit_id;
    char password[sizeof(UnitDefinition::password)];
  };
  std::vector<Secret> secrets;
  for (int i = 0; i < p.count; ++i) {
    Secret s{p.units[i].unit_id, {}};
    std::memcpy(s.password, p.units[i].password, sizeof s.password);
    secrets.push_back(s);
  }
  auto keep_password = [&secrets](UnitDefinition& unit) {
    std::memset(unit.password, 0, sizeof unit.password);
    for (const Secret& s : secrets)
      if (s.unit_id == unit.unit_id) std::memcpy(unit.password, s.password, sizeof unit.password);
  };

  int received = 0;
  for (int i = 0; i < announced; ++i) {
    if (!QueueReceive(c, msg)) return 1;
    // The server sends only the units it holds, which may be fewer than it announced; what follows
    // then is an ordinary notification and is handled as one.
    if (msg.header.code != MSG_UPDATE_REQUEST || msg.header.len < sizeof(UnitDefinition)) {
      p.count = received;
      AnswerNotification(c, msg);
      InvalidateMap(c);
      return 0;
    }
    std::memcpy(&p.units[i], msg.payload, sizeof(UnitDefinition));
    keep_password(p.units[i]);
    received = i + 1;
    p.count = received;
    if (!QueueSend(c, MSG_ACK, 0, 0, nullptr, 0) || !QueueReceive(c, msg)) return 1;
    UnitScreenLoad(c, i, msg.payload, msg.header.len);
    if (!QueueSend(c, MSG_ACK, 0, 0, nullptr, 0)) return 1;
  }
  p.count = received;
  EnsureStackingOrder(c.map, p.count);
  return 0;
}

int ProjectUnregister(Console& c) {
  if (!c.queue.connected()) return 0;
  TraceLog("ProjectUnregister()");
  Message reply;
  QueueExchange(c, MSG_UNREGISTER_PROJECT, c.queue.proid, QS_ADDRESS, nullptr, 0, reply);
  return 0;
}

int ProjectDisconnect(Console& c) {
  if (!c.queue.connected()) return 0;
  TraceLog("ProjectDisconnect()");
  QueueLinkClose(c);
  for (int i = 0; i < c.project.count; ++i) c.project.units[i].state = UNIT_NO_SERVER;
  UnitsScreensCleanUp(c);
  InvalidateMap(c);
  return 0;
}

void OnQueueSocketEvent(Console& c, QueueEvent event, int error) {
  if (error != 0) TraceLog("WSAGetLastError() = %d", error);
  switch (event) {
    case QueueEvent::kRead:
      TraceLog("FD_READ");
      HandleFD_READ(c);
      SocketAsyncOn(c);
      break;
    case QueueEvent::kClose:
      TraceLog("FD_CLOSE");
      ProjectDisconnect(c);
      c.ui->MessageBox("Async Event", "We have lost connection with ZUZI", MsgIcon::kWarning,
                       MsgButtons::kOk);
      break;
  }
}

bool HandleFD_READ(Console& c) {
  if (AsyncOff(c) != 0) return false;
  Message msg;
  // A readable socket with nothing to read is the peer's close, which the link reports as lost.
  if (!QueueReceive(c, msg)) return false;
  AnswerNotification(c, msg);
  return c.queue.connected();
}

void AnswerNotification(Console& c, const Message& msg) {
  const uint16_t proid = c.queue.proid;
  switch (msg.header.code) {
    case MSG_PING:
      TraceLog(" >> PING <<");
      QueueSend(c, MSG_PING, proid, QS_ADDRESS, nullptr, 0);
      break;
    case MSG_UNIT_STATE: {
      UnitDefinition record;
      if (DecodeUnitDefinition(msg.payload, msg.header.len, record)) {
        TraceLog("%s - %s ", FieldText(record.name).c_str(), StateName(record.state));
        UpdateUnitState(c, record);
      } else {
        TraceLog("??? HandleFD_READ(%s) ???", MessageName(msg.header.code));
      }
      QueueSend(c, MSG_ACK, 0, 0, nullptr, 0);
      break;
    }
    case MSG_UNREGISTER_DONE:
      QueueSend(c, MSG_ACK, 0, 0, nullptr, 0);
      ProjectDisconnect(c);
      break;
    case MSG_SCREEN_TEXT: {
      const std::string text = PayloadText(msg);
      const int index = PrintedTextTarget(c, msg.header.src, text.c_str());
      QueueSend(c, MSG_ACK, 0, 0, nullptr, 0);
      PrintedTextAppend(c, index, text.c_str());
      break;
    }
    default:
      TraceLog("??? HandleFD_READ(%s) ???", MessageName(msg.header.code));
      QueueSend(c, MSG_ACK, 0, 0, nullptr, 0);
      break;
  }
}

int UpdateUnitState(Console& c, const UnitDefinition& record) {
  Project& p = c.project;
  for (int i = 0; i < p.count; ++i) {
    if (p.units[i].unit_id != record.unit_id) continue;
    RaiseUnit(c, i);
    UnitDefinition copy = record;
    copy.pos_x = p.units[i].pos_x;
    copy.pos_y = p.units[i].pos_y;
    std::memcpy(copy.password, p.units[i].password, sizeof copy.password);  // never sent, never taken
    p.units[i] = copy;
    DrawUnitNow(c, i);
    c.ui->UnitStateReported(i);
    return 0;
  }
  TraceLog("UpdateUnitState(): I did not found unit %d.", record.unit_id);
  return 1;
}
