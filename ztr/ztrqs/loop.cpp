#include "ztr/ztrqs/loop.h"

#include <arpa/inet.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/net.h"
#include "platform/terminal_keys.h"
#include "ztr/ztrqs/barriers.h"
#include "ztr/ztrqs/conn_list.h"
#include "ztr/ztrqs/operator.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/packets.h"
#include "ztr/ztrqs/registry.h"
#include "ztr/ztrqs/supervision.h"

namespace ztrqs {

void ServerInit(Server& s) {
  for (auto& e : s.ConnList) {
    std::memset(&e, 0, sizeof e);
    e.socket = -1;
  }
  std::memset(s.ProjList, 0, sizeof s.ProjList);
  std::memset(s.buff_list, 0, sizeof s.buff_list);
  std::memset(s.BarrierList, 0, sizeof s.BarrierList);
  std::memset(s.screen_in_use, 0, sizeof s.screen_in_use);
  std::memset(s.inbox_full, 0, sizeof s.inbox_full);
  s.conn_count = s.proj_count = s.buff_count = s.barrier_count = 0;
}

namespace {

// Keys typed (or piped) in, handled one per loop turn.
struct KeyQueue {
  char keys[64];
  int head = 0;
  int size = 0;
  int room() const { return static_cast<int>(sizeof keys) - size; }
  void Push(char c) {
    if (room() > 0) keys[(head + size++) % sizeof keys] = c;
  }
  void PushFront(char c) {
    head = (head + static_cast<int>(sizeof keys) - 1) % static_cast<int>(sizeof keys);
    keys[head] = c;
    if (size < static_cast<int>(sizeof keys)) ++size;
  }
  int Pop() {
    char c = keys[head];
    head = (head + 1) % static_cast<int>(sizeof keys);
    --size;
    return static_cast<unsigned char>(c);
  }
};

// Payload bytes each code needs before its handler may look at it.
uint16_t MinPayload(uint16_t code) {
  switch (code) {
    case MSG_REXEC_TRY:
    case MSG_UNIT_STATE:
    case MSG_BYE:
    case MSG_RUN:
    case MSG_PAUSE:
    case MSG_STOP:
      return kUnitDefinitionSize;
    case MSG_PROJECT_DEFINITION:
      return 16;
    case MSG_KEY:
      return 4;
    case MSG_UPDATE_REQUEST:
    case MSG_UNIT_REGISTER:
    case MSG_BARRIER:
    case MSG_SCREEN_TEXT:
      return 1;
    default:
      return 0;
  }
}

bool RequireConsole(Server& s, ConnEntry& e, const Message& msg) {
  if (IsConsole(e) && ProjFindById(s, e.PROID) != nullptr) return true;
  Refuse(s, e, msg, "not a console of a registered project");
  return false;
}

bool RequireUnit(Server& s, ConnEntry& e, const Message& msg) {
  if (IsUnitEntry(e)) return true;
  Refuse(s, e, msg, "not a registered unit");
  return false;
}

int ListenSetup(Server& s, uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    LogLine("socket() error=%d ", errno);
    return 3;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_ANY);
  sa.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) < 0) {
    LogLine("bind() - error, nr %d", errno);
    close(fd);
    return 1;
  }
  LogLine("bind() OK socket:%d:%d", fd, net::LocalPort(fd));
  if (listen(fd, kListenBacklog) < 0) {
    LogLine("listen() error nr %d", errno);
    close(fd);
    return 2;
  }
  LogLine("listen done..");
  s.listen_fd = fd;
  return 0;
}

void AcceptConnection(Server& s) {
  std::string ip;
  uint16_t port = 0;
  int err = 0;
  int fd = net::TcpAccept(s.listen_fd, &ip, &port, &err);
  if (fd < 0) {
    LogLine("accept() error%d", err);
    return;
  }
  LogLine("Accepted connection from %s: %d", ip.c_str(), port);
  if (fd >= FD_SETSIZE || ConnListAdd(s, fd, 0, 0, nullptr) == nullptr) {
    LogLine("too many connctions");
    close(fd);
  }
}

// Takes the message of a readable connection into its inbox slot.
void TakeMessage(Server& s, ConnEntry& e, int slot) {
  s.inbox_result[slot] = MsgRecv(e.socket, s.inbox[slot], kPeerTimeoutMs);
  s.inbox_full[slot] = true;
}

bool IsData(const Server& s, int slot) {
  const uint16_t code = s.inbox[slot].header.code;
  return s.inbox_result[slot].ok() && (code == MSG_PACKET || code == MSG_BROADCAST);
}

// Services a readable connection: dispatches the message it sent, or, when the peer has gone,
// drops it.
void CloseConnection(Server& s, ConnEntry& e, int slot) {
  s.inbox_full[slot] = false;
  const Message& msg = s.inbox[slot];
  const RecvResult& r = s.inbox_result[slot];
  Print("CONID:%04X sock:%d ReadyToRead->", e.CONID, e.socket);
  if (r.ok()) {
    Print("'%s'\n", MessageName(msg.header.code));
    HandlePacket(s, e, msg, r.bytes);
    return;
  }
  Print("CloseConnection()\n");
  if (r.status == RecvStatus::kTooLong)
    LogLine("%s connection %02d (CONID %04X) dropped: message too long (len %d)", kProblem, slot, e.CONID,
            msg.header.len);
  else if (r.status != RecvStatus::kClosed && r.status != RecvStatus::kError)
    LogLine("%s connection %02d (CONID %04X) dropped: %s", kProblem, slot, e.CONID, RecvStatusText(r.status));
  DropConnection(s, e);
}

void Shutdown(Server& s) {
  if (s.listen_fd >= 0) close(s.listen_fd);
  s.listen_fd = -1;
  for (auto& e : s.ConnList) {
    if (e.buffer != nullptr) BufferFree(s, e.buffer);
    e.buffer = nullptr;
    ScreenRelease(s, e.screen);
    e.screen = nullptr;
    net::CloseSocket(e.socket);
  }
  for (auto& b : s.buff_list) {
    if (b.in_use) BufferFree(s, &b);
  }
}

void MainLoop(Server& s, term::KeyInput* keys) {
  KeyQueue queue;
  int watched[kMaxConnections];
  while (!s.quit) {
    ReapDead(s);
    if (queue.size > 0) {
      HandleOperatorKey(s, queue.Pop());
      ReapDead(s);
      if (s.quit) break;
    }
    if (s.TIMER > 0) CheckTimers(s);
    if (s.barrier_count > 0) CheckBarier(s);
    DeliverPending(s);
    const int64_t held_until_us = CheckHeld(s);
    const int64_t owed_deadline = CheckOwedAnswers(s);
    ReapDead(s);

    fd_set readable, exceptions;
    FD_ZERO(&readable);
    FD_ZERO(&exceptions);
    int top = s.listen_fd;
    FD_SET(s.listen_fd, &readable);
    for (int i = 0; i < kMaxConnections; ++i) {
      const ConnEntry& e = s.ConnList[i];
      watched[i] = e.in_use && HasSocket(e) ? e.socket : -1;
      if (watched[i] < 0) continue;
      FD_SET(watched[i], &readable);
      FD_SET(watched[i], &exceptions);
      if (watched[i] > top) top = watched[i];
    }
    const int key_fd = keys != nullptr && queue.room() > 0 ? keys->input_fd() : -1;
    const int stop_fd = keys != nullptr ? term::KeyInput::stop_fd() : -1;
    for (int fd : {key_fd, stop_fd}) {
      if (fd < 0) continue;
      FD_SET(fd, &readable);
      if (fd > top) top = fd;
    }

    int64_t wait_us = s.TIMER > 0 ? 500 : (s.idle_sec * 1000LL + s.idle_ms) * 1000;
    bool full_wait = true;
    if (queue.size > 0) {
      wait_us = 0;
      full_wait = false;
    }
    if (owed_deadline != 0) {
      int64_t left_us = (owed_deadline - NowMs()) * 1000;
      if (left_us < 0) left_us = 0;
      if (left_us < wait_us) {
        wait_us = left_us;
        full_wait = false;
      }
    }
    if (held_until_us != 0) {
      int64_t left_us = held_until_us - NowUs();
      if (left_us < 0) left_us = 0;
      if (left_us < wait_us) {
        wait_us = left_us;
        full_wait = false;
      }
    }
    timeval tv{static_cast<time_t>(wait_us / 1000000), static_cast<suseconds_t>(wait_us % 1000000)};
    ++s.turn;
    FlushOutput();
    int ready = select(top + 1, &readable, nullptr, &exceptions, &tv);
    if (ready < 0) {
      if (errno != EINTR) LogLine("select() failed %d\n", errno);
      continue;
    }
    if (ready == 0) {
      if (full_wait) Print(s.idle_sec == 1 ? "." : ":");
      continue;
    }
    if (stop_fd >= 0 && FD_ISSET(stop_fd, &readable)) {
      --ready;
      // SIGINT and SIGTERM end the server the way ESC does.
      if (keys->TakeStop()) queue.PushFront(static_cast<char>(kKeyEscape));
    }
    if (key_fd >= 0 && FD_ISSET(key_fd, &readable)) {
      --ready;
      char buf[64];
      int n = keys->Read(buf, queue.room());
      for (int i = 0; i < n; ++i) queue.Push(buf[i]);
    }
    if (ready <= 0) continue;

    Print("\n");
    if (FD_ISSET(s.listen_fd, &readable)) AcceptConnection(s);
    // One message is taken from every readable connection before any is served, and packets are
    // served first: a request that arrives in the same turn as the packet it asks for then finds
    // it stored, instead of being parked and woken.
    auto still_watched = [&](int i) {
      const ConnEntry& e = s.ConnList[i];
      return watched[i] >= 0 && e.in_use && e.socket == watched[i] && !e.dead;
    };
    for (int i = 0; i < kMaxConnections; ++i) {
      ConnEntry& e = s.ConnList[i];
      if (!still_watched(i) || !FD_ISSET(watched[i], &readable) || e.read_turn == s.turn) continue;
      // A unit that speaks while its request is held did not wait for the reply: it is parked,
      // and what it sent is taken as the answer to MSG_WAIT.
      if (e.held) ReleaseHeld(s, e);
      if (e.owes_answer) {
        ReadOwedAnswer(s, e);
        ReapDead(s);
      } else {
        TakeMessage(s, e, i);
      }
    }
    for (bool data_pass : {true, false}) {
      for (int i = 0; i < kMaxConnections; ++i) {
        if (!s.inbox_full[i] || (data_pass && !IsData(s, i))) continue;
        s.inbox_full[i] = false;
        if (!still_watched(i)) continue;  // dropped meanwhile: its message goes with it
        CloseConnection(s, s.ConnList[i], i);
        ReapDead(s);
      }
    }
    for (int i = 0; i < kMaxConnections; ++i) {
      if (watched[i] < 0 || !FD_ISSET(watched[i], &exceptions)) continue;
      LogLine("EXCEPT on %d", i);
      // Urgent data keeps the exception condition up until it is read; take it so that the loop
      // does not spin on it.
      if (still_watched(i)) {
        char urgent;
        recv(watched[i], &urgent, 1, MSG_OOB | MSG_DONTWAIT);
      }
    }
  }
}

}  // namespace

void Refuse(Server& s, ConnEntry& e, const Message& msg, const char* why) {
  LogLine("%s message %d from connection %02d (CONID %04X) refused: %s", kProblem, msg.header.code,
          SlotOf(s, e), e.CONID, why);
  LogLine("??? Don't know what to do with this one. ???");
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

int HandlePacket(Server& s, ConnEntry& e, const Message& msg, int bytes) {
  const uint16_t code = msg.header.code;
  LogLine("HandlePacket('%s') %d bytes", MessageName(code), bytes);
  if (msg.header.len < MinPayload(code)) {
    Refuse(s, e, msg, "payload too short");
    return 0;
  }
  switch (code) {
    case MSG_REXEC_TRY:
      if (RequireConsole(s, e, msg)) HandleRexecTry(s, e, msg);
      break;
    case MSG_PROJECT_DEFINITION: {
      if (IsUnitEntry(e)) {
        Refuse(s, e, msg, "a unit cannot register a project");
        break;
      }
      int result = RegisterProject(s, e, msg);
      if (result == MSG_PROJECT_EXISTS) {
        Answer(s, e, MSG_PROJECT_EXISTS, &e.PROID, sizeof e.PROID);
      } else if (result != 0) {
        Answer(s, e, static_cast<uint16_t>(result));
        return 1;
      }
      break;
    }
    case MSG_UPDATE_REQUEST:
      UpdateRequest(s, e, msg);
      break;
    case MSG_UNREGISTER_PROJECT:
      if (RequireConsole(s, e, msg)) UnregisterProject(s, e);
      break;
    case MSG_UNIT_STATE:
      if (RequireConsole(s, e, msg)) HandleUnitState(s, e, msg);
      break;
    case MSG_UNIT_REGISTER:
      if (IsUnregistered(e))
        RegisterUnit(s, e, msg);
      else
        Refuse(s, e, msg, "the connection is registered already");
      break;
    case MSG_UNIT_COMPLETED:
    case MSG_UNIT_PAUSED:
    case MSG_UNIT_STOPPED:
    case MSG_UNIT_AT_BARRIER:
    case MSG_UNIT_SCANF:
      if (RequireUnit(s, e, msg)) HandleStateReport(s, e, msg);
      break;
    case MSG_BYE:
      if (RequireConsole(s, e, msg)) HandleBye(s, e, msg);
      break;
    case MSG_PACKET:
    case MSG_BROADCAST:
      if (!RequireUnit(s, e, msg)) break;
      if (msg.header.src != e.CONID) {
        Refuse(s, e, msg, "src is not the sender's own address");
        break;
      }
      if (code == MSG_PACKET)
        HandlePacketMessage(s, e, msg);
      else
        HandleBroadcast(s, e, msg);
      break;
    case MSG_BARRIER:
      if (RequireUnit(s, e, msg)) HandleBarrier(s, e, msg);
      break;
    case MSG_RUN:
    case MSG_PAUSE:
    case MSG_STOP:
      if (RequireConsole(s, e, msg)) HandleCommand(s, e, msg);
      break;
    case MSG_PACKET_REQUEST:
      if (RequireUnit(s, e, msg)) HandlePacketRequest(s, e, msg);
      break;
    case MSG_UNIT_RUNNING:
      if (RequireUnit(s, e, msg)) HandleUnitRunning(s, e);
      break;
    case MSG_BARRIER_EXIT:
      if (RequireUnit(s, e, msg)) HandleBarrierExit(s, e);
      break;
    case MSG_SCREEN_TEXT:
      if (RequireUnit(s, e, msg)) HandleScreenText(s, e, msg);
      break;
    case MSG_KEY:
      if (RequireConsole(s, e, msg)) HandleKey(s, e, msg);
      break;
    default:
      LogLine("??? Don't know what to do with this one. ???");
      Answer(s, e, MSG_ACK);
      ++s.bad_packets;
      break;
  }
  return 0;
}

int RunServer(Server& s, uint16_t port, term::KeyInput* keys) {
  Print("Zenthra Queue Server   Build 1.10\n");
  utsname system{};
  uname(&system);
  // In place of the socket library's description and status: what serves the sockets here.
  char status[sizeof system.sysname + sizeof system.release + 2];
  std::snprintf(status, sizeof status, "%s %s", system.sysname, system.release);
  LogLine("Running %s xx %s\n", "POSIX sockets", status);
  ServerInit(s);
  if (ListenSetup(s, port) == 0) {
    MainLoop(s, keys);
    Print("\n");
    LogLine("select() interupted");
  }
  Shutdown(s);
  Print("ZUZI done!\n");
  FlushOutput();
  if (keys != nullptr && keys->is_terminal()) keys->WaitKey();
  if (keys != nullptr) keys->Restore();
  return 0;
}

}  // namespace ztrqs
