// The console's link to the queue server.
#include "zn/core/queue_link.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "platform/net.h"

using namespace common;

namespace zn::core {

namespace {

// A request that keeps meeting notifications is sent again this many times at most; each round needs
// a notification the server sent before it read the request.
constexpr int kMaxResends = 256;

// A connection nobody has put events on still gets the answers the protocol asks for, so the server
// never waits on it for nothing.
void ProtocolAnswer(Console& c, const Message& msg) {
  if (msg.header.code == MSG_PING)
    QueueSend(c, MSG_PING, c.queue.proid, QS_ADDRESS, nullptr, 0);
  else
    QueueSend(c, MSG_ACK, 0, 0, nullptr, 0);
}
void ApplyNothing(Console&, const Message&) {}
void CloseLost(Console& c, int) {
  QueueLinkClose(c);
}
constexpr QueueLinkEvents kBareEvents{ProtocolAnswer, ApplyNothing, CloseLost};

const QueueLinkEvents& Events(const Console& c) {
  return c.queue.events != nullptr ? *c.queue.events : kBareEvents;
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// The connection is gone (closed, silent or broken while the console waited on it).
void ConnectionLost(Console& c, const RecvResult& r) {
  TraceLog("recv() error %d (%s)", r.error, RecvStatusText(r.status));
  Events(c).lost(c, r.error);
}

// A notification that arrived where a reply was expected.
void ApplyCrossed(Console& c, const Message& msg) {
  TraceLog("crossed by %s, sending again", MessageName(msg.header.code));
  Events(c).apply_crossed(c, msg);
}

// Answers the notifications already waiting, so a request does not cross one of them; one portion
// at most, since a chatty unit refills the socket as fast as it is read. False when the connection
// was lost meanwhile.
bool AnswerWaiting(Console& c) {
  for (int n = 0; n < kNotificationsPerTurn && c.queue.connected() && Readable(c.queue.fd); ++n) {
    Message msg;
    RecvResult r = MsgRecv(c.queue.fd, msg);
    if (!r.ok()) {
      ConnectionLost(c, r);
      return false;
    }
    Events(c).answer(c, msg);
  }
  return c.queue.connected();
}

}  // namespace

bool QueueReadable(const Console& c) {
  return c.queue.connected() && Readable(c.queue.fd);
}

QueuePeek QueueSocketPeek(int fd, int* error) {
  *error = 0;
  char byte = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return QueuePeek::kData;
    if (n == 0) return QueuePeek::kClosed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return QueuePeek::kNothing;
    *error = errno;
    return QueuePeek::kClosed;
  }
}

bool ServerConnect(Console& c) {
  if (c.queue.connected()) return true;
  in_addr address{};
  int err = 0;
  const std::string host = FieldText(c.project.server_host);
  if (!platform::ResolveHost(host, &address, &err)) {
    TraceLog("Cannot resolve address [%s]: Error %d\n", host.c_str(), err);
    return false;
  }
  CopyField(c.queue.address_text, platform::DottedAddress(address));
  const int fd = platform::TcpConnect(address, HubPort(c), kPeerTimeoutMs, &err);
  if (fd < 0) {
    TraceLog("connect() error=%d ", err);
    return false;
  }
  c.queue.fd = fd;
  return true;
}

bool AsyncOff(Console& c) {
  if (!c.queue.connected()) {
    TraceLog("AsyncOff (INVALID_SOCKET)");
    return false;
  }
  c.ui->SocketNotifications(c.queue.fd, false);
  int err = 0;
  if (!platform::SetBlocking(c.queue.fd, true, &err)) TraceLog("ioctl() on sock error %d", err);
  return true;
}

bool SocketAsyncOn(Console& c) {
  if (!c.queue.connected()) {
    TraceLog("SocketAsyncOn (INVALID_SOCKET)");
    return false;
  }
  int err = 0;
  if (!platform::SetBlocking(c.queue.fd, false, &err))
    TraceLog("SocketAsyncOn - WSAAsyncSelect error=%d", err);
  c.ui->SocketNotifications(c.queue.fd, true);
  return true;
}

void QueueLinkClose(Console& c) {
  if (!c.queue.connected()) return;
  c.ui->SocketNotifications(c.queue.fd, false);
  platform::CloseSocket(c.queue.fd);
}

bool IsNotification(uint16_t code) {
  return code == MSG_UNIT_STATE || code == MSG_SCREEN_TEXT || code == MSG_PING || code == MSG_UNREGISTER_DONE;
}

bool QueueSend(Console& c, uint16_t code, uint16_t src, uint16_t dst, const void* payload, uint16_t len) {
  if (!c.queue.connected()) return false;
  if (!MsgSend(c.queue.fd, code, 0, src, dst, payload, len)) {
    TraceLog("send() error %d", errno);
    return false;
  }
  return true;
}

bool QueueReceive(Console& c, Message& msg, int timeout_ms) {
  if (!c.queue.connected()) return false;
  RecvResult r = MsgRecv(c.queue.fd, msg, timeout_ms);
  if (r.ok()) return true;
  ConnectionLost(c, r);
  return false;
}

bool QueueExchange(Console& c, uint16_t code, uint16_t src, uint16_t dst, const void* payload_in,
                   uint16_t len, Message& reply) {
  // The request goes out again unchanged even when a crossing notification rewrites the record it
  // was taken from.
  if (payload_in == nullptr || len > kMaxPayload) len = 0;
  uint8_t payload[kMaxPayload];
  if (len > 0) std::memcpy(payload, payload_in, len);
  for (int attempt = 0; attempt <= kMaxResends; ++attempt) {
    if (!AnswerWaiting(c)) return false;
    if (!QueueSend(c, code, src, dst, payload, len)) return false;
    if (!QueueReceive(c, reply, kQueueReplyTimeoutMs)) return false;
    if (!IsNotification(reply.header.code)) return true;
    ApplyCrossed(c, reply);
  }
  TraceLog("%s: no reply after %d attempts", MessageName(code), kMaxResends);
  return false;
}

uint16_t SendRequest(Console& c, uint16_t code, const void* payload, uint16_t len, Message* reply) {
  AsyncOff(c);
  if (!c.queue.connected()) {
    // Nothing can be sent or received; both switches still log that there is no socket.
    SocketAsyncOn(c);
    return 0;
  }
  Message msg;
  const bool ok = QueueExchange(c, code, c.queue.proid, QS_ADDRESS, payload, len, msg);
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
    if (!QueueSend(c, code, c.queue.proid, dst, payload, len)) break;
    if (code != MSG_KEY || payload == nullptr || len < 4) break;
    // The server's first act on a key is to echo it as the unit's screen text. A notification that
    // comes before the echo was sent before the key was read, and the key became its answer.
    Message msg;
    if (!QueueReceive(c, msg, kQueueReplyTimeoutMs)) break;
    int32_t key = 0;
    std::memcpy(&key, payload, sizeof key);
    const bool echo = msg.header.code == MSG_SCREEN_TEXT && msg.header.src == dst && msg.header.len == 2 &&
                      msg.payload[0] == static_cast<uint8_t>(key) && msg.payload[1] == 0;
    if (echo || !IsNotification(msg.header.code)) {
      Events(c).answer(c, msg);
      break;
    }
    ApplyCrossed(c, msg);
  }
  SocketAsyncOn(c);
}

UnitDefinition OutgoingRecord(const UnitDefinition& unit) {
  UnitDefinition record = unit;
  std::memset(record.password, 0, sizeof record.password);
  return record;
}

}  // namespace zn::core
