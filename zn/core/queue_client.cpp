// The console's queue-server client.
#include "zn/core/queue_client.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "zn/core/record_compare.h"
#include "zn/core/save_prompt.h"
#include "zn/core/unit_map.h"
#include "zn/core/unit_screens.h"

using namespace common;

namespace zn::core {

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

// Screen text from the project's own address is the queue server's word about the project, which no
// unit sends: it goes to the trace window, and a deadlock report also to the front end.
bool ServerNotice(Console& c, const Message& msg, const std::string& text) {
  if (msg.header.src != c.queue.proid || c.queue.proid == 0) return false;
  TraceLog("%s", text.c_str());
  if (text.rfind("deadlock in project ", 0) == 0) c.ui->DeadlockReported(text);
  return true;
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
      if (!ServerNotice(c, msg, text))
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
  if (!ServerConnect(c)) return 1;
  std::memcpy(c.queue.project_name, p.name, sizeof c.queue.project_name);
  c.queue.project_name[sizeof c.queue.project_name - 1] = '\0';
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
    // Attaching is a run of the console's own from here on; the states come with the download.
    c.timeline.Begin(p);
    return MSG_PROJECT_EXISTS;
  }
  if (code == MSG_PROJECT_ACCEPTED) {
    c.queue.proid = answer.PayloadAs<uint16_t>();
    TraceLog("PROID =%04X", c.queue.proid);
    for (int i = 0; i < p.count; ++i) p.units[i].state = UNIT_GHOST;
    c.timeline.Begin(p);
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

namespace {

// The unit of this ID, all 16 bits compared; -1 for none.
int FindUnitIndexById(const Project& p, uint16_t id) {
  for (int i = 0; i < p.count; ++i)
    if (p.units[i].unit_id == id) return i;
  return -1;
}

// What the server holds is taken in only where it is about a unit of this console's own: its state,
// its token and its screen. The records themselves stay the console's, so a start always runs what
// the console loaded, whoever registered the name first.
void TakeServerRecords(Console& c, const std::vector<UnitDefinition>& records,
                       const std::vector<std::vector<uint8_t>>& screens, const char* caption) {
  Project& p = c.project;
  for (size_t k = 0; k < records.size(); ++k) {
    const int i = FindUnitIndexById(p, records[k].unit_id);
    if (i < 0 || FieldText(p.units[i].name) != FieldText(records[k].name)) continue;
    p.units[i].state = records[k].state;
    p.units[i].process_handle = records[k].process_handle;
    c.timeline.StateReported(i, FieldText(p.units[i].name), p.units[i].state);
    UnitScreenLoad(c, i, screens[k].data(), screens[k].size());
  }
  for (int i = 0; i < p.count; ++i) UnitScreenLoad(c, i, nullptr, 0);  // a blank screen for the rest

  const std::vector<RecordDifference> differences = CompareUnitRecords(p, records);
  if (differences.empty()) return;
  TraceLog("%s: %zu differences from ZUZI's records", FieldText(p.name).c_str(), differences.size());
  c.ui->MessageBox(caption,
                   Format("Project %s on %s:%d holds other units than this project.\nThe console keeps its "
                          "own units and starts nothing from ZUZI's records:\n\n",
                          FieldText(p.name).c_str(), FieldText(p.server_host).c_str(), p.server_port) +
                       DifferencesText(differences),
                   MsgIcon::kWarning, MsgButtons::kOk);
}

}  // namespace

int ProjectDownload(Console& c, ServerCopy& copy) {
  Project& p = c.project;
  copy = ServerCopy{};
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
  for (int i = 0; i < announced; ++i) {
    if (!QueueReceive(c, msg)) return 1;
    // The server sends only the units it holds, which may be fewer than it announced; what follows
    // then is an ordinary notification, handled as one after the records it follows.
    if (msg.header.code != MSG_UPDATE_REQUEST || msg.header.len < sizeof(UnitDefinition)) {
      copy.notification = msg;
      copy.has_notification = true;
      break;
    }
    UnitDefinition record;
    std::memcpy(&record, msg.payload, sizeof record);
    std::memset(record.password, 0, sizeof record.password);
    copy.records.push_back(record);
    if (!QueueSend(c, MSG_ACK, 0, 0, nullptr, 0) || !QueueReceive(c, msg)) return 1;
    copy.screens.emplace_back(msg.payload, msg.payload + msg.header.len);
    if (!QueueSend(c, MSG_ACK, 0, 0, nullptr, 0)) return 1;
  }
  return 0;
}

int ProjectRefresh(Console& c, const char* caption) {
  ServerCopy copy;
  if (ProjectDownload(c, copy) != 0) return 1;
  ProjectTakeServerCopy(c, copy, caption);
  return 0;
}

void ProjectTakeServerCopy(Console& c, const ServerCopy& copy, const char* caption) {
  TakeServerRecords(c, copy.records, copy.screens, caption);
  if (copy.has_notification) AnswerNotification(c, copy.notification);
  EnsureStackingOrder(c.map, c.project.count);
}

void ProjectUnregister(Console& c) {
  if (!c.queue.connected()) return;
  TraceLog("ProjectUnregister()");
  Message reply;
  QueueExchange(c, MSG_UNREGISTER_PROJECT, c.queue.proid, QS_ADDRESS, nullptr, 0, reply);
}

void ProjectDisconnect(Console& c) {
  if (!c.queue.connected()) return;
  TraceLog("ProjectDisconnect()");
  // The run ends with the link; the NO ZUZI that follows is the console's, not a unit's.
  c.timeline.Finish();
  QueueLinkClose(c);
  for (int i = 0; i < c.project.count; ++i) c.project.units[i].state = UNIT_NO_SERVER;
  UnitsScreensCleanUp(c);
  InvalidateMap(c);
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

bool QueueSocketReady(Console& c) {
  if (!c.queue.connected()) return false;
  int error = 0;
  switch (QueueSocketPeek(c.queue.fd, &error)) {
    case QueuePeek::kNothing:
      return false;
    case QueuePeek::kData:
      OnQueueSocketEvent(c, QueueEvent::kRead);
      return true;
    case QueuePeek::kClosed:
      OnQueueSocketEvent(c, QueueEvent::kClose, error);
      return true;
  }
  return false;
}

bool HandleFD_READ(Console& c) {
  if (!AsyncOff(c)) return false;
  Message msg;
  // A readable socket with nothing to read is the peer's close, which the link reports as lost.
  if (!QueueReceive(c, msg)) return false;
  AnswerNotification(c, msg);
  // What else is there already goes in the same turn, up to a portion: fewer trips through the event
  // loop for a chatty unit, and still a turn for the user's commands after each portion.
  for (int n = 1; n < kNotificationsPerTurn && QueueReadable(c); ++n) {
    if (!QueueReceive(c, msg)) return false;
    AnswerNotification(c, msg);
  }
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
      if (msg.header.src == proid && proid != 0) {
        QueueSend(c, MSG_ACK, 0, 0, nullptr, 0);
        ServerNotice(c, msg, text);
        break;
      }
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
  const int i = FindUnitIndexById(p, record.unit_id);
  if (i < 0) {
    TraceLog("UpdateUnitState(): I did not found unit %d.", record.unit_id);
    return 1;
  }
  // The document is no longer the project the connection is for (renamed in its settings).
  if (FieldText(c.queue.project_name) != FieldText(p.name)) {
    TraceLog("UpdateUnitState(): a report of project %s, this is %s; ignored.",
             FieldText(c.queue.project_name).c_str(), FieldText(p.name).c_str());
    return 1;
  }
  // A report about another unit under this ID is another project's or a stranger's: nothing of it is
  // taken. Of the console's own units only what the server knows better is: the state and the token.
  if (FieldText(p.units[i].name) != FieldText(record.name)) {
    TraceLog("UpdateUnitState(): unit %d is %s here, not %s; report ignored.", record.unit_id,
             FieldText(p.units[i].name).c_str(), FieldText(record.name).c_str());
    return 1;
  }
  RaiseReportedUnit(c, i);
  p.units[i].state = record.state;
  p.units[i].process_handle = record.process_handle;
  c.timeline.StateReported(i, FieldText(p.units[i].name), record.state);
  DrawUnitNow(c, i);
  c.ui->UnitStateReported(i);
  return 0;
}

}  // namespace zn::core
