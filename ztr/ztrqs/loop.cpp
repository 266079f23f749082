#include "ztr/ztrqs/loop.h"

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "platform/net.h"
#include "platform/spin_wait.h"
#include "platform/terminal_keys.h"
#include "ztr/ztrqs/barriers.h"
#include "ztr/ztrqs/clock.h"
#include "ztr/ztrqs/conn_table.h"
#include "ztr/ztrqs/deadlock.h"
#include "ztr/ztrqs/delivery.h"
#include "ztr/ztrqs/dispatch.h"
#include "ztr/ztrqs/idle_dots.h"
#include "ztr/ztrqs/key_watch.h"
#include "ztr/ztrqs/link.h"
#include "ztr/ztrqs/listener.h"
#include "ztr/ztrqs/operator.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/packets.h"
#include "ztr/ztrqs/senders.h"
#include "ztr/ztrqs/store.h"
#include "ztr/ztrqs/supervision.h"
#include "ztr/ztrqs/watch.h"

using namespace common;

namespace ztrqs {

namespace {

// CloseConnection: the peer has gone, or broke the framing: it is dropped, with a line that says
// why unless it simply closed between messages.
void CloseConnection(Server& s, ConnEntry& e, const char* why) {
  Print(s, "CONID:%04X sock:%d ReadyToRead->CloseConnection()\n", e.CONID, e.socket);
  if (why != nullptr)
    LogLine(s, "%s connection %02d (CONID %04X) dropped: %s", kProblem, SlotOf(s, e), e.CONID, why);
  DropConnection(s, e);
}

bool NextIsData(const ConnEntry& e) {
  if (!LinkHasMessage(e)) return false;
  PacketHeader h;
  std::memcpy(&h, e.link.in, kHeaderSize);
  return h.code == MSG_PACKET || h.code == MSG_BROADCAST;
}

// Serves the whole messages waiting in the entry's input, in order; with data_only only the
// packets and broadcasts that lead them.
void ServeInput(Server& s, int slot, bool data_only) {
  for (int served = 0; served < kInSize; ++served) {
    ConnEntry& e = s.ConnList[slot];
    if (!e.in_use || !HasSocket(e) || e.link.paused) return;
    // A console may fall behind within this turn, by this unit's messages or another's.
    if (IsUnitEntry(e) && ProjectBehind(s, e.PROID)) return;
    if (data_only && (e.owes_answer || e.exchange.step != Step::kNone || !NextIsData(e))) return;
    LinkTake t = LinkNext(e, s.current);
    if (t == LinkTake::kIncomplete) return;
    if (t == LinkTake::kTooLong) {
      char why[64];
      std::snprintf(why, sizeof why, "message too long (len %d)", s.current.header.len);
      CloseConnection(s, e, why);
      ReapDead(s);
      return;
    }
    ServeMessage(s, e, s.current);
    ReapDead(s);
  }
}

void Shutdown(Server& s) {
  SendPoolStop(s.senders);
  s.senders = nullptr;
  if (s.listen_fd >= 0) close(s.listen_fd);
  s.listen_fd = -1;
  for (auto& e : s.ConnList) {
    if (e.buffer != nullptr) BufferFree(s, e.buffer);
    e.buffer = nullptr;
    ScreenRelease(s, e.screen);
    e.screen = nullptr;
    platform::CloseSocket(e.socket);
  }
  for (auto& b : s.buff_list) {
    if (b.in_use) BufferFree(s, &b);
  }
  if (s.epoll_fd >= 0) close(s.epoll_fd);
  s.epoll_fd = -1;
}

// The wait budget of a turn: the idle wait, cut short by whatever falls due first. full is false
// when it was cut short, so that its end is no idle dot.
int64_t WaitBudgetUs(const Server& s, const KeyWatch& keys, int64_t due_ms, int64_t held_until_us,
                     bool* full) {
  int64_t wait_us = s.TIMER > 0 ? kDotBatchUs : (s.idle_sec * 1000LL + s.idle_ms) * 1000;
  *full = true;
  auto cut = [&](int64_t left_us) {
    if (left_us < 0) left_us = 0;
    if (left_us < wait_us) {
      wait_us = left_us;
      *full = false;
    }
  };
  if (keys.queue.size > 0 || keys.InputReady()) cut(0);
  for (const auto& e : s.ConnList) {
    if (e.in_use && HasSocket(e) && !e.link.paused && LinkHasMessage(e)) cut(0);
  }
  if (due_ms != 0) cut((due_ms - NowMs()) * 1000);
  if (held_until_us != 0) cut(held_until_us - NowUs());
  return wait_us;
}

// What one wait brought: the connections to serve, and what else the turn must do.
struct Turn {
  epoll_event events[kMaxConnections + 4];
  int ready = 0;
  bool any_socket = false;
  bool accept = false;
  bool closed[kMaxConnections];
  int sockets[kMaxConnections];  // each slot's socket when the wait ended
  int urgent[kMaxConnections];
  int urgent_count = 0;
};

// The checks that may have fallen due, then the turn's output to every connection.
void RunChecks(Server& s, KeyWatch& keys, int64_t* held_until_us, int64_t* due_ms) {
  ReapDead(s);
  if (s.ping_resume) {
    s.ping_resume = false;
    PingNext(s);
  }
  if (keys.queue.size > 0) {
    HandleOperatorKey(s, keys.queue.Pop());
    ReapDead(s);
    if (s.quit) {
      FlushLinks(s);  // the answers of the last turn still go out
      return;
    }
  }
  if (s.TIMER > 0) CheckTimers(s);
  if (s.barrier_count > 0) CheckBarier(s);
  DeliverPending(s);
  *held_until_us = CheckHeld(s);
  *due_ms = CheckDeadlines(s);
  if (s.deadlock_watch) {
    const int64_t confirm_ms = CheckDeadlocks(s);
    if (confirm_ms != 0 && (*due_ms == 0 || confirm_ms < *due_ms)) *due_ms = confirm_ms;
  }
  ReapDead(s);
  FlushLinks(s);
  ReapDead(s);
  UpdatePauses(s);
}

// Waits for the watch set within the wait budget; a wait that ran its full budget prints the idle
// dots.
void Wait(Server& s, KeyWatch& keys, int64_t held_until_us, int64_t due_ms, bool busy, int64_t cap_us,
          Turn& t) {
  keys.Update(s);
  bool full_wait = true;
  int64_t wait_us = WaitBudgetUs(s, keys, due_ms, held_until_us, &full_wait);
  if (cap_us >= 0 && cap_us < wait_us) wait_us = cap_us;
  FlushOutput(s);
  const int64_t from_us = NowUs();
  // A peer that was just served usually sends its next message within microseconds, sooner than a
  // sleeping server wakes: look for it without sleeping first.
  int64_t sleep_us = wait_us;
  if (busy && s.spin_us > 0 && wait_us > 0) {
    platform::SpinUntilReadable(s.epoll_fd, static_cast<int>(std::min<int64_t>(s.spin_us, wait_us)));
    sleep_us = std::max<int64_t>(0, wait_us - (NowUs() - from_us));
  }
  timespec ts{static_cast<time_t>(sleep_us / 1000000), static_cast<long>(sleep_us % 1000000) * 1000};
  t.ready = epoll_pwait2(s.epoll_fd, t.events, static_cast<int>(std::size(t.events)), &ts, nullptr);
  if (t.ready < 0 && errno != EINTR) LogLine(s, "select() failed %d\n", errno);
  if (keys.InputReady()) keys.ReadInput();
  if (t.ready == 0 && full_wait) PrintIdleDots(s, NowUs() - from_us);
}

// Takes in what the wait found: keys, the stop signal, and one receive for every readable
// connection.
void TakeMessages(Server& s, KeyWatch& keys, Turn& t) {
  for (int i = 0; i < kMaxConnections; ++i) {
    t.closed[i] = false;
    t.sockets[i] = s.ConnList[i].in_use ? s.ConnList[i].socket : -1;
  }
  for (int k = 0; k < t.ready; ++k) {
    const uint64_t what = t.events[k].data.u64;
    const uint32_t ev = t.events[k].events;
    if (what == kWatchStop) {
      // SIGINT and SIGTERM end the server the way ESC does.
      if (keys.keys->TakeStop()) keys.queue.PushFront(static_cast<char>(kKeyEscape));
      continue;
    }
    if (what == kWatchKeys) {
      keys.ReadInput();
      continue;
    }
    t.any_socket = true;
    if (what == kWatchListener) {
      t.accept = true;
      continue;
    }
    if (what >= kMaxConnections) continue;
    const int slot = static_cast<int>(what);
    ConnEntry& e = s.ConnList[slot];
    if (!e.in_use || e.socket < 0) continue;
    if (ev & EPOLLPRI) t.urgent[t.urgent_count++] = slot;
    if (ev & EPOLLOUT) MarkDirty(s, e);
    if ((ev & (EPOLLIN | EPOLLHUP | EPOLLERR)) == 0 || !HasSocket(e)) continue;
    int error = 0;
    LinkRead r = LinkReceive(e, &error);
    if (r == LinkRead::kData) {
      e.silent_since_ms = 0;
      e.spoke = true;
    }
    t.closed[slot] = r == LinkRead::kClosed || r == LinkRead::kError;
  }
}

// Serves what came in: packets first, then everything in order, so that a request that arrives in
// the same turn as the packet it asks for finds it stored instead of being parked and woken. Then
// the peers that closed, and urgent data.
void Serve(Server& s, Turn& t) {
  TracePrint(s, "\n");
  if (t.accept) AcceptConnection(s);
  for (bool data_only : {true, false}) {
    for (int i = 0; i < kMaxConnections; ++i) {
      if (s.ConnList[i].in_use && HasSocket(s.ConnList[i]) && LinkHasMessage(s.ConnList[i]))
        ServeInput(s, i, data_only);
    }
  }
  for (int i = 0; i < kMaxConnections; ++i) {
    ConnEntry& e = s.ConnList[i];
    // A closed socket stays readable: one that moved or still has messages is seen next turn.
    if (!t.closed[i] || !e.in_use || e.socket != t.sockets[i] || !HasSocket(e) || LinkHasMessage(e)) continue;
    CloseConnection(s, e, e.link.in_used > 0 ? "connection closed inside a message" : nullptr);
    ReapDead(s);
  }
  for (int k = 0; k < t.urgent_count; ++k) {
    const int i = t.urgent[k];
    LogLine(s, "EXCEPT on %d", i);
    // Urgent data keeps the exception condition up until it is read; take it so that the loop
    // does not spin on it.
    ConnEntry& e = s.ConnList[i];
    if (e.in_use && HasSocket(e)) {
      char byte;
      recv(e.socket, &byte, 1, MSG_OOB | MSG_DONTWAIT);
    }
  }
}

// One turn: the checks that fell due and their output, the wait for the watch set within the wait
// budget, what every readable connection sent taken in and served. busy: the last turn served a peer.
void RunTurn(Server& s, KeyWatch& keys, bool* busy, int64_t wait_cap_us = -1) {
  int64_t held_until_us = 0, due_ms = 0;
  RunChecks(s, keys, &held_until_us, &due_ms);
  if (s.quit) return;
  Turn t;
  Wait(s, keys, held_until_us, due_ms, *busy, wait_cap_us, t);
  *busy = false;
  if (t.ready <= 0) return;
  TakeMessages(s, keys, t);
  if (t.any_socket) Serve(s, t);
  *busy = t.any_socket;
}

// MainLoop: turn after turn until the operator ends it.
void MainLoop(Server& s, platform::KeyInput* key_input) {
  KeyWatch keys;
  keys.keys = key_input;
  keys.Setup(s);
  bool busy = false;
  while (!s.quit) RunTurn(s, keys, &busy);
}

}  // namespace

bool LoopOpen(Server& s) {
  ServerInit(s);
  s.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  return s.epoll_fd >= 0;
}

void LoopTurn(Server& s, int64_t wait_cap_us) {
  KeyWatch none;
  bool busy = false;
  RunTurn(s, none, &busy, wait_cap_us);
}

void LoopClose(Server& s) {
  Shutdown(s);
}

int RunServer(Server& s, uint16_t port, platform::KeyInput* keys) {
  Print(s, "Zenthra Queue Server   Build " ZENTHRA_VERSION "\n");  // the project's version
  utsname system{};
  uname(&system);
  // In place of the socket library's description and status: what serves the sockets here.
  char status[sizeof system.sysname + sizeof system.release + 2];
  std::snprintf(status, sizeof status, "%s %s", system.sysname, system.release);
  LogLine(s, "Running %s xx %s\n", "POSIX sockets", status);
  ServerInit(s);
  LogLine(s, "Allowed peers: %s", s.allow.Describe().c_str());
  LogLine(s, "Allowed local users: %s", s.local_users.Describe().c_str());
  const int started = ListenSetup(s, port);
  if (started == 0) {
    s.senders = SendPoolStart(s.senders_wanted);
    MainLoop(s, keys);
    Print(s, "\n");
    LogLine(s, "select() interupted");
  }
  Shutdown(s);
  Print(s, "ZUZI done!\n");
  FlushOutput(s);
  if (keys != nullptr && keys->is_terminal()) keys->WaitKey();
  if (keys != nullptr) keys->Restore();
  return started;
}

}  // namespace ztrqs
