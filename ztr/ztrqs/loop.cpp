#include "ztr/ztrqs/loop.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>

#include "platform/net.h"
#include "platform/peer_owner.h"
#include "platform/spin_wait.h"
#include "platform/terminal_keys.h"
#include "ztr/ztrqs/barriers.h"
#include "ztr/ztrqs/conn_list.h"
#include "ztr/ztrqs/deadlock.h"
#include "ztr/ztrqs/dispatch.h"
#include "ztr/ztrqs/link.h"
#include "ztr/ztrqs/operator.h"
#include "ztr/ztrqs/output.h"
#include "ztr/ztrqs/packets.h"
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
  std::memset(s.listed, 0, sizeof s.listed);
  s.conn_count = s.proj_count = s.buff_count = s.barrier_count = 0;
  s.dirty_count = 0;
  s.ping_slot = -1;
}

namespace {

// Connections from the address that have registered nothing and are not registering a unit (a unit
// program on its way in is counted no further: all of a host's units may start at once). This host's
// own peers are not counted: every unit started here arrives from one of its addresses at once, and a
// local peer is served only when it runs as a user the server serves.
int UnregisteredFrom(const Server& s, const in_addr& address) {
  if ((ntohl(address.s_addr) >> 24) == 127 || net::IsHostAddress(address)) return 0;
  int n = 0;
  for (const auto& e : s.ConnList) {
    if (e.in_use && HasSocket(e) && IsUnregistered(e) && e.exchange.step != Step::kUnitName &&
        e.peer_address == address.s_addr)
      ++n;
  }
  return n;
}

bool Watch(Server& s, int fd, uint32_t events) {
  epoll_event ev{};
  ev.events = events;
  ev.data.fd = fd;
  return epoll_ctl(s.epoll_fd, EPOLL_CTL_ADD, fd, &ev) == 0;
}

}  // namespace

void AdmitConnection(Server& s, int fd, const char* ip, uint16_t port) {
  in_addr peer{};
  if (inet_pton(AF_INET, ip, &peer) != 1 || !s.allow.Allows(peer)) {
    LogLine(s, "Refused connection from %s:%d (not in %s)", ip, port, kAllowVariable);
    net::CloseSocket(fd);
    return;
  }
  if (UnregisteredFrom(s, peer) >= kMaxUnregisteredPerAddress) {
    LogLine(s, "Refused connection from %s:%d (%d unregistered from there)", ip, port,
            kMaxUnregisteredPerAddress);
    net::CloseSocket(fd);
    return;
  }
  LogLine(s, "Accepted connection from %s: %d", ip, port);
  ConnEntry* added = ConnListAdd(s, fd, 0, 0, nullptr);
  if (added != nullptr) {
    added->silent_since_ms = NowMs();
    added->register_by_ms = added->silent_since_ms + s.register_within_ms;
    added->peer_address = peer.s_addr;
  }
  if (added == nullptr || !Watch(s, fd, EPOLLIN | EPOLLPRI)) {
    LogLine(s, "too many connctions");
    ConnEntry* e = nullptr;
    for (auto& c : s.ConnList) e = c.in_use && c.socket == fd ? &c : e;
    if (e != nullptr) {
      ConnListDel(s, *e);
    } else {
      close(fd);
    }
  }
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

int ListenSetup(Server& s, uint16_t port) {
  net::ListenStep failed = net::ListenStep::kNone;
  int err = 0;
  const int fd = net::TcpListen(port, kListenBacklog, &failed, &err, [&s](net::ListenStep step, int bound) {
    if (step == net::ListenStep::kBind) LogLine(s, "bind() OK socket:%d:%d", bound, net::LocalPort(bound));
  });
  switch (failed) {
    case net::ListenStep::kSocket:
      LogLine(s, "socket() error=%d ", err);
      return 3;
    case net::ListenStep::kBind:
      LogLine(s, "bind() - error, nr %d", err);
      return 1;
    case net::ListenStep::kListen:
      LogLine(s, "listen() error nr %d", err);
      return 2;
    case net::ListenStep::kNone:
      break;
  }
  LogLine(s, "listen done..");
  s.listen_fd = fd;
  s.epoll_fd = epoll_create1(EPOLL_CLOEXEC);
  if (s.epoll_fd < 0 || !Watch(s, fd, EPOLLIN)) {
    LogLine(s, "epoll() error nr %d", errno);
    return 2;
  }
  return 0;
}

// A peer that has closed already leaves no owner to find. When what it sent holds no whole message,
// nothing of it can ever be served: it is taken in as before, to be dropped with the reason it gave.
bool ClosedWithNothingToServe(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  if (poll(&p, 1, 0) != 1 || (p.revents & (POLLRDHUP | POLLHUP)) == 0) return false;
  int pending = 0;
  if (ioctl(fd, FIONREAD, &pending) != 0) return false;
  if (pending < static_cast<int>(kHeaderSize)) return true;
  PacketHeader h;
  if (recv(fd, &h, sizeof h, MSG_PEEK | MSG_DONTWAIT) != static_cast<ssize_t>(sizeof h)) return false;
  return h.len > kMaxPayload || pending < static_cast<int>(WireSize(h.len));
}

void AcceptConnection(Server& s) {
  std::string ip;
  uint16_t port = 0;
  int err = 0;
  int fd = net::TcpAccept(s.listen_fd, &ip, &port, &err);
  if (fd < 0) {
    LogLine(s, "accept() error%d", err);
    return;
  }
  // TCP says nothing of who connected; for a peer on this host the kernel knows the socket's owner.
  // One whose owner cannot be found (it has closed already) could be anyone, and is refused too.
  in_addr peer{};
  if (inet_pton(AF_INET, ip.c_str(), &peer) == 1 && net::IsHostAddress(peer)) {
    const std::optional<uid_t> owner = net::LocalPeerUid(fd);
    if ((!owner && !ClosedWithNothingToServe(fd)) || (owner && !s.local_users.Allows(*owner))) {
      if (owner)
        LogLine(s, "Refused connection from %s:%d (local user %u not in %s)", ip.c_str(), port,
                static_cast<unsigned>(*owner), kAllowUsersVariable);
      else
        LogLine(s, "Refused connection from %s:%d (local peer of unknown user)", ip.c_str(), port);
      net::CloseSocket(fd);
      return;
    }
  }
  AdmitConnection(s, fd, ip.c_str(), port);
}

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
  if (s.epoll_fd >= 0) close(s.epoll_fd);
  s.epoll_fd = -1;
}

// The key input and the stop signal. An input epoll cannot watch (a file, /dev/null) is always
// ready, as select saw it.
struct KeyWatch {
  term::KeyInput* keys = nullptr;
  KeyQueue queue;
  int watched_fd = -1;
  bool always_ready = false;
  int stop_fd = -1;

  void Setup(Server& s) {
    if (keys == nullptr) return;
    stop_fd = term::KeyInput::stop_fd();
    if (stop_fd >= 0) Watch(s, stop_fd, EPOLLIN);
  }
  // The watch set of keys: the input only while the queue has room for what it brings.
  void Update(Server& s) {
    const int want = keys != nullptr && queue.room() > 0 ? keys->input_fd() : -1;
    if (want == watched_fd) return;
    if (watched_fd >= 0 && !always_ready) epoll_ctl(s.epoll_fd, EPOLL_CTL_DEL, watched_fd, nullptr);
    watched_fd = want;
    always_ready = want >= 0 && !Watch(s, want, EPOLLIN) && errno == EPERM;
  }
  bool InputReady() const { return watched_fd >= 0 && always_ready; }
  void ReadInput() {
    char buf[64];
    int n = keys->Read(buf, queue.room());
    for (int i = 0; i < n; ++i) queue.Push(buf[i]);
  }
};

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

// The slot of a connection's socket, or -1.
int SlotOfSocket(const Server& s, int fd) {
  for (int i = 0; i < kMaxConnections; ++i) {
    if (s.ConnList[i].in_use && s.ConnList[i].socket == fd) return i;
  }
  return -1;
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

// Waits for the watch set within the wait budget. A wait that ran its full budget prints the idle
// dots: with a start deadline pending one for each 500 us waited, as they have always come, but a
// batch at a time.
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
    spin::SpinUntilReadable(s.epoll_fd, static_cast<int>(std::min<int64_t>(s.spin_us, wait_us)));
    sleep_us = std::max<int64_t>(0, wait_us - (NowUs() - from_us));
  }
  timespec ts{static_cast<time_t>(sleep_us / 1000000), static_cast<long>(sleep_us % 1000000) * 1000};
  t.ready = epoll_pwait2(s.epoll_fd, t.events, static_cast<int>(std::size(t.events)), &ts, nullptr);
  if (t.ready < 0 && errno != EINTR) LogLine(s, "select() failed %d\n", errno);
  if (keys.InputReady()) keys.ReadInput();
  if (t.ready != 0 || !full_wait) return;
  int64_t dots = s.TIMER > 0 ? (NowUs() - from_us) / kDotUs : 1;
  char line[kDotBatchUs / kDotUs * 4 + 1];
  dots = std::clamp<int64_t>(dots, 1, static_cast<int64_t>(sizeof line) - 1);
  std::memset(line, s.idle_sec == 1 ? '.' : ':', static_cast<size_t>(dots));
  line[dots] = '\0';
  Print(s, "%s", line);
}

// Takes in what the wait found: keys, the stop signal, and one receive for every readable
// connection.
void TakeMessages(Server& s, KeyWatch& keys, Turn& t) {
  for (int i = 0; i < kMaxConnections; ++i) {
    t.closed[i] = false;
    t.sockets[i] = s.ConnList[i].in_use ? s.ConnList[i].socket : -1;
  }
  for (int k = 0; k < t.ready; ++k) {
    const int fd = t.events[k].data.fd;
    const uint32_t ev = t.events[k].events;
    if (keys.stop_fd >= 0 && fd == keys.stop_fd) {
      // SIGINT and SIGTERM end the server the way ESC does.
      if (keys.keys->TakeStop()) keys.queue.PushFront(static_cast<char>(kKeyEscape));
      continue;
    }
    if (fd == keys.watched_fd) {
      keys.ReadInput();
      continue;
    }
    t.any_socket = true;
    if (fd == s.listen_fd) {
      t.accept = true;
      continue;
    }
    const int slot = SlotOfSocket(s, fd);
    if (slot < 0) continue;
    ConnEntry& e = s.ConnList[slot];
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
void MainLoop(Server& s, term::KeyInput* key_input) {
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

int RunServer(Server& s, uint16_t port, term::KeyInput* keys) {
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
