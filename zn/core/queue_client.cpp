// The console's queue-server client.
#include "zn/core/queue_client.h"

#include <arpa/inet.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "platform/net.h"
#include "zn/core/file_commands.h"
#include "zn/core/unit_map.h"
#include "zn/core/unit_screens.h"

namespace {

// A request that keeps meeting notifications is sent again this many times at most; each round needs
// a notification the server sent before it read the request, so the bound is never reached in use.
constexpr int kMaxResends = 256;

// The first reply of an exchange may wait while the server collects another console's answer (which
// it waits for up to kPeerTimeoutMs) before it reads this request; steps inside an exchange follow at
// once and keep the plain bound.
constexpr int kReplyTimeoutMs = 3 * kPeerTimeoutMs;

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

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// The connection is gone (closed, silent or broken while the console waited on it).
void ConnectionLost(Console& c, const RecvResult& r) {
  TraceLog("recv() error %d (%s)", r.error, RecvStatusText(r.status));
  OnQueueSocketEvent(c, QueueEvent::kClose, r.error);
}

bool Send(Console& c, uint16_t code, uint16_t src, uint16_t dst, const void* payload, uint16_t len) {
  if (!c.queue.connected()) return false;
  if (!MsgSend(c.queue.fd, code, 0, src, dst, payload, len)) {
    TraceLog("send() error %d", errno);
    return false;
  }
  return true;
}

// Applies a notification that arrived where a reply was expected. The server has taken the request
// that crossed it as the answer, so it must not be answered.
void ApplyCrossed(Console& c, const Message& msg) {
  TraceLog("crossed by %s, sending again", MessageName(msg.header.code));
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

// Answers every notification already waiting, so a request does not cross one of them. False when
// the connection was lost meanwhile.
bool AnswerWaiting(Console& c) {
  while (c.queue.connected() && Readable(c.queue.fd)) {
    Message msg;
    RecvResult r = MsgRecv(c.queue.fd, msg);
    if (!r.ok()) {
      ConnectionLost(c, r);
      return false;
    }
    AnswerNotification(c, msg);
  }
  return c.queue.connected();
}

// One request and its reply, mended against crossing notifications. False when no reply came.
bool Exchange(Console& c, uint16_t code, uint16_t src, uint16_t dst, const void* payload_in, uint16_t len,
              Message& reply) {
  // The request goes out again unchanged even when a crossing notification rewrites the record it
  // was taken from.
  if (payload_in == nullptr || len > kMaxPayload) len = 0;
  uint8_t payload[kMaxPayload];
  if (len > 0) std::memcpy(payload, payload_in, len);
  for (int attempt = 0; attempt <= kMaxResends; ++attempt) {
    if (!AnswerWaiting(c)) return false;
    if (!Send(c, code, src, dst, payload, len)) return false;
    RecvResult r = MsgRecv(c.queue.fd, reply, kReplyTimeoutMs);
    if (!r.ok()) {
      ConnectionLost(c, r);
      return false;
    }
    if (!IsNotification(reply.header.code)) return true;
    ApplyCrossed(c, reply);
  }
  TraceLog("%s: no reply after %d attempts", MessageName(code), kMaxResends);
  return false;
}

// One reply inside a multi-step exchange, where the server sends nothing else.
bool ReceiveStep(Console& c, Message& msg, int timeout_ms = kPeerTimeoutMs) {
  RecvResult r = MsgRecv(c.queue.fd, msg, timeout_ms);
  if (r.ok()) return true;
  ConnectionLost(c, r);
  return false;
}

}  // namespace

bool IsNotification(uint16_t code) {
  return code == MSG_UNIT_STATE || code == MSG_SCREEN_TEXT || code == MSG_PING || code == MSG_UNREGISTER_DONE;
}

void ProjectDefaults(Console& c) {
  ProjectDefaults(c.project);
  UnitScreensEmpty(c);
}

int ServerConnect(Console& c) {
  if (c.queue.connected()) return 0;
  in_addr address{};
  int err = 0;
  const std::string host = FieldText(c.project.server_host);
  if (!net::ResolveHost(host, &address, &err)) {
    TraceLog("Cannot resolve address [%s]: Error %d\n", host.c_str(), err);
    return 1;
  }
  CopyField(c.queue.address_text, net::DottedAddress(address));
  const int fd = net::TcpConnect(address, c.project.server_port, kPeerTimeoutMs, &err);
  if (fd < 0) {
    TraceLog("connect() error=%d ", err);
    return 1;
  }
  c.queue.fd = fd;
  return 0;
}

int ProjectRegister(Console& c) {
  Project& p = c.project;
  TraceLog("Registering %s on %s:%d", FieldText(p.name).c_str(), FieldText(p.server_host).c_str(),
           p.server_port);
  if (ServerConnect(c) != 0) return 1;
  UnitScreensReset(c);

  uint8_t definition[16] = {};
  const int32_t count = p.count;
  std::memcpy(definition, &count, sizeof count);
  std::memcpy(definition + 4, p.name, 12);
  definition[15] = 0;
  Message answer;
  // Nothing is notified to a connection that has not registered, so nothing can cross here.
  if (!Send(c, MSG_PROJECT_DEFINITION, 0, 0, definition, sizeof definition) ||
      !ReceiveStep(c, answer, kReplyTimeoutMs)) {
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
      if (!Send(c, MSG_UNIT_DEFINITION, c.queue.proid, QS_ADDRESS, &p.units[i], sizeof(UnitDefinition)) ||
          !ReceiveStep(c, ack)) {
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
  if (!Exchange(c, MSG_UPDATE_REQUEST, 0, 0, name.c_str(), static_cast<uint16_t>(name.size() + 1), msg))
    return 1;
  if (msg.header.code != MSG_UPDATE_REQUEST) return 1;

  int announced = msg.header.len >= 1 ? msg.payload[0] : 0;
  TraceLog("waiting for %d definitions", announced);
  // The table has 30 places whatever the byte says.
  if (announced > kProjectUnits) announced = kProjectUnits;
  if (!Send(c, MSG_ACK, 0, 0, nullptr, 0)) return 1;
  StackingOrderReset(c.map);

  int received = 0;
  for (int i = 0; i < announced; ++i) {
    if (!ReceiveStep(c, msg)) return 1;
    // The server sends only the units it holds, which may be fewer than it announced; what follows
    // then is an ordinary notification and is handled as one.
    if (msg.header.code != MSG_UPDATE_REQUEST || msg.header.len < sizeof(UnitDefinition)) {
      p.count = received;
      AnswerNotification(c, msg);
      InvalidateMap(c);
      return 0;
    }
    std::memcpy(&p.units[i], msg.payload, sizeof(UnitDefinition));
    received = i + 1;
    p.count = received;
    if (!Send(c, MSG_ACK, 0, 0, nullptr, 0) || !ReceiveStep(c, msg)) return 1;
    UnitScreenLoad(c, i, msg.payload, msg.header.len);
    if (!Send(c, MSG_ACK, 0, 0, nullptr, 0)) return 1;
  }
  p.count = received;
  EnsureStackingOrder(c.map, p.count);
  return 0;
}

int ProjectUnregister(Console& c) {
  if (!c.queue.connected()) return 0;
  TraceLog("ProjectUnregister()");
  Message reply;
  Exchange(c, MSG_UNREGISTER_PROJECT, c.queue.proid, QS_ADDRESS, nullptr, 0, reply);
  return 0;
}

int ProjectDisconnect(Console& c) {
  if (!c.queue.connected()) return 0;
  TraceLog("ProjectDisconnect()");
  c.ui->SocketNotifications(c.queue.fd, false);
  net::CloseSocket(c.queue.fd);
  for (int i = 0; i < c.project.count; ++i) c.project.units[i].state = UNIT_NO_SERVER;
  UnitsScreensCleanUp(c);
  InvalidateMap(c);
  return 0;
}

int AsyncOff(Console& c) {
  if (!c.queue.connected()) {
    TraceLog("AsyncOff (INVALID_SOCKET)");
    return 1;
  }
  c.ui->SocketNotifications(c.queue.fd, false);
  int err = 0;
  if (!net::SetBlocking(c.queue.fd, true, &err)) TraceLog("ioctl() on sock error %d", err);
  return 0;
}

int SocketAsyncOn(Console& c) {
  if (!c.queue.connected()) {
    TraceLog("SocketAsyncOn (INVALID_SOCKET)");
    return 1;
  }
  int err = 0;
  if (!net::SetBlocking(c.queue.fd, false, &err)) TraceLog("SocketAsyncOn - WSAAsyncSelect error=%d", err);
  c.ui->SocketNotifications(c.queue.fd, true);
  return 0;
}

uint16_t SendRequest(Console& c, uint16_t code, const void* payload, uint16_t len, Message* reply) {
  AsyncOff(c);
  if (!c.queue.connected()) {
    // Nothing can be sent or received; both switches still log that there is no socket.
    SocketAsyncOn(c);
    return 0;
  }
  Message msg;
  const bool ok = Exchange(c, code, c.queue.proid, QS_ADDRESS, payload, len, msg);
  SocketAsyncOn(c);
  if (!ok) return 0;
  if (reply != nullptr) *reply = msg;
  return msg.header.code;
}

void SendNoReply(Console& c, uint16_t dst, uint16_t code, const void* payload, uint16_t len) {
  if (!c.queue.connected()) return;
  AsyncOff(c);
  for (int attempt = 0; attempt <= kMaxResends && c.queue.connected(); ++attempt) {
    if (!AnswerWaiting(c)) break;
    if (!Send(c, code, c.queue.proid, dst, payload, len)) break;
    if (code != MSG_KEY || payload == nullptr || len < 4) break;
    // The server's first act on a key is to echo it as the unit's screen text. A notification that
    // comes before the echo was sent before the key was read, and the key became its answer.
    Message msg;
    RecvResult r = MsgRecv(c.queue.fd, msg, kReplyTimeoutMs);
    if (!r.ok()) {
      ConnectionLost(c, r);
      break;
    }
    int32_t key = 0;
    std::memcpy(&key, payload, sizeof key);
    const bool echo = msg.header.code == MSG_SCREEN_TEXT && msg.header.src == dst && msg.header.len == 2 &&
                      msg.payload[0] == static_cast<uint8_t>(key) && msg.payload[1] == 0;
    if (echo || !IsNotification(msg.header.code)) {
      AnswerNotification(c, msg);
      break;
    }
    ApplyCrossed(c, msg);
  }
  SocketAsyncOn(c);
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
    case QueueEvent::kWrite:
      TraceLog("FD_WRITE");
      break;
    case QueueEvent::kAccept:
      TraceLog("FD_ACCEPT");
      break;
    case QueueEvent::kOther:
      TraceLog("we have something from WSAsocket");
      break;
  }
}

bool HandleFD_READ(Console& c) {
  if (AsyncOff(c) != 0) return false;
  Message msg;
  RecvResult r = MsgRecv(c.queue.fd, msg);
  if (!r.ok()) {
    // A readable socket with nothing to read is the peer's close.
    ConnectionLost(c, r);
    return false;
  }
  AnswerNotification(c, msg);
  return c.queue.connected();
}

void AnswerNotification(Console& c, const Message& msg) {
  const uint16_t proid = c.queue.proid;
  switch (msg.header.code) {
    case MSG_PING:
      TraceLog(" >> PING <<");
      Send(c, MSG_PING, proid, QS_ADDRESS, nullptr, 0);
      break;
    case MSG_UNIT_STATE: {
      UnitDefinition record;
      if (DecodeUnitDefinition(msg.payload, msg.header.len, record)) {
        TraceLog("%s - %s ", FieldText(record.name).c_str(), StateName(record.state));
        UpdateUnitState(c, record);
      } else {
        TraceLog("??? HandleFD_READ(%s) ???", MessageName(msg.header.code));
      }
      Send(c, MSG_ACK, 0, 0, nullptr, 0);
      break;
    }
    case MSG_UNREGISTER_DONE:
      Send(c, MSG_ACK, 0, 0, nullptr, 0);
      ProjectDisconnect(c);
      break;
    case MSG_SCREEN_TEXT: {
      const std::string text = PayloadText(msg);
      const int index = PrintedTextTarget(c, msg.header.src, text.c_str());
      Send(c, MSG_ACK, 0, 0, nullptr, 0);
      PrintedTextAppend(c, index, text.c_str());
      break;
    }
    default:
      TraceLog("??? HandleFD_READ(%s) ???", MessageName(msg.header.code));
      Send(c, MSG_ACK, 0, 0, nullptr, 0);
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
    p.units[i] = copy;
    DrawUnitNow(c, i);
    c.ui->UnitStateReported(i);
    return 0;
  }
  TraceLog("UpdateUnitState(): I did not found unit %d.", record.unit_id);
  return 1;
}
