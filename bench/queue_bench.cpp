// zenthra-bench-queue: the queue server's figures, measured on loopback and printed as one report:
// round trips through ztrqs against a minimal relay and plain TCP, packets per second through the
// hub, the time of one barrier, idle CPU and peak memory. bench/run.sh starts the servers.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zenthra/unit.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_console.h"
#include "common/framing.h"
#include "platform/net.h"

namespace {

using bench::NowNs;
using zenthra::Status;

struct Config {
  uint16_t qs_port = 0;
  uint16_t relay_port = 0;
  pid_t qs_pid = 0;
  int rounds = 3000;
  double seconds = 2.0;
  int barrier_reps = 40;
  int idle_seconds = 10;
};

// The 16-byte packet of every round trip and stream.
struct Payload {
  uint32_t kind;  // kData, kCredit or kEnd
  uint32_t seq;
  int64_t sent_ns;
};
static_assert(sizeof(Payload) == 16);
constexpr uint32_t kData = 1, kCredit = 2, kEnd = 3;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "zenthra-bench-queue: %s\n", what.c_str());
  std::exit(1);
}

std::unique_ptr<zenthra::Unit> Join(uint16_t port, const std::string& project, int id) {
  zenthra::UnitArgs args{"127.0.0.1", port, project, bench::Console::UnitName(id), 1};
  std::unique_ptr<zenthra::Unit> unit;
  Status s = zenthra::Unit::Register(args, &unit);
  if (s != Status::kOk) Die("unit " + args.unit + " of " + project + ": " + zenthra::StatusText(s));
  return unit;
}

// ---- round trips ----

// Through the hub: u1 sends to u2 and waits for the packet back; u2 returns whatever comes.
std::vector<double> HubRtt(const Config& c, bool console_attached, int rounds) {
  const std::string project = console_attached ? "rtt_con" : "rtt";
  bench::Console console(c.qs_port, project);
  if (!console.Register(2)) Die("cannot register " + project);
  if (!console_attached) console.Detach();
  auto a = Join(c.qs_port, project, 1);
  auto b = Join(c.qs_port, project, 2);
  std::thread echo([&] {
    zenthra::Packet p;
    for (;;) {
      if (b->Receive(a->address(), &p) != Status::kOk) return;
      Payload in;
      std::memcpy(&in, p.data, sizeof in);
      if (in.kind == kEnd || b->Send(a->address(), p.data, p.len) != Status::kOk) return;
    }
  });
  std::vector<double> rtt;
  zenthra::Packet p;
  const int warmup = 100;
  for (int i = 0; i < warmup + rounds; ++i) {
    Payload out{kData, static_cast<uint32_t>(i), NowNs()};
    if (a->Send(b->address(), &out, sizeof out) != Status::kOk || a->Receive(b->address(), &p) != Status::kOk)
      Die("hub round trip failed");
    if (i >= warmup) rtt.push_back(static_cast<double>(NowNs() - out.sent_ns) / 1000.0);
  }
  Payload end{kEnd, 0, 0};
  a->Send(b->address(), &end, sizeof end);
  echo.join();
  a->Close();
  b->Close();
  if (!console.Unregister()) Die("cannot unregister " + project);
  return rtt;
}

// Two framed peers on connections a and b, b echoing: what the relay and plain TCP are measured with.
std::vector<double> FramedRtt(int a, int b, int rounds) {
  std::thread echo([b] {
    Message m;
    while (MsgRecv(b, m, 10000).ok()) {
      if (m.PayloadAs<uint32_t>() == kEnd) return;
      MsgSend(b, MSG_PACKET, 0, m.header.dst, m.header.src, m.payload, m.header.len);
    }
  });
  std::vector<double> rtt;
  Message m;
  const int warmup = 100;
  for (int i = 0; i < warmup + rounds; ++i) {
    Payload out{kData, static_cast<uint32_t>(i), NowNs()};
    if (!MsgSend(a, MSG_PACKET, 0, 0x0101, 0x0102, &out, sizeof out) || !MsgRecv(a, m, 10000).ok())
      Die("framed round trip failed");
    if (i >= warmup) rtt.push_back(static_cast<double>(NowNs() - out.sent_ns) / 1000.0);
  }
  Payload end{kEnd, 0, 0};
  MsgSend(a, MSG_PACKET, 0, 0x0101, 0x0102, &end, sizeof end);
  echo.join();
  return rtt;
}

std::vector<double> RelayRtt(const Config& c, int rounds) {
  int a = bench::ConnectToServer(c.relay_port, 5000);
  int b = bench::ConnectToServer(c.relay_port, 5000);
  if (a < 0 || b < 0) Die("cannot connect to the relay");
  auto rtt = FramedRtt(a, b, rounds);
  net::CloseSocket(a);
  net::CloseSocket(b);
  return rtt;
}

std::vector<double> TcpRtt(int rounds) {
  int err = 0;
  int listen_fd = net::TcpListen(0, 1, nullptr, &err);
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  int a = net::TcpConnect(loopback, net::LocalPort(listen_fd), 3000, &err);
  int b = net::TcpAccept(listen_fd, nullptr, nullptr, &err);
  if (a < 0 || b < 0) Die("cannot connect over loopback");
  auto rtt = FramedRtt(a, b, rounds);
  net::CloseSocket(a);
  net::CloseSocket(b);
  net::CloseSocket(listen_fd);
  return rtt;
}

// ---- packets per second ----

struct Throughput {
  double packets_per_s = 0;
  long lost = 0;
};

// Each pair streams 16-byte packets from sender to receiver with a credit window (batches of 32, at
// most two batches unacknowledged), so the receiver's store never overflows.
Throughput HubThroughput(const Config& c, int pairs) {
  const std::string project = "tput" + std::to_string(pairs);
  bench::Console console(c.qs_port, project);
  if (!console.Register(2 * pairs)) Die("cannot register " + project);
  console.Detach();
  std::vector<std::unique_ptr<zenthra::Unit>> units;
  for (int id = 1; id <= 2 * pairs; ++id) units.push_back(Join(c.qs_port, project, id));

  constexpr int kBatch = 32;
  std::atomic<bool> go{false};
  std::atomic<long> received{0}, lost{0};
  std::atomic<int64_t> last_end{0};
  int64_t start = 0, stop = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < pairs; ++i) {
    zenthra::Unit* sender = units[2 * i].get();
    zenthra::Unit* receiver = units[2 * i + 1].get();
    threads.emplace_back([&, sender, receiver] {
      while (!go) std::this_thread::yield();
      zenthra::Packet p;
      long got = 0;
      for (;;) {
        if (receiver->Receive(sender->address(), &p) != Status::kOk) break;
        Payload in;
        std::memcpy(&in, p.data, sizeof in);
        if (in.kind == kEnd) break;
        if (++got % kBatch == 0) {
          Payload credit{kCredit, 0, 0};
          receiver->Send(sender->address(), &credit, sizeof credit);
        }
      }
      received += got;
      int64_t now = NowNs();
      for (int64_t prev = last_end; prev < now && !last_end.compare_exchange_weak(prev, now);) {
      }
    });
    threads.emplace_back([&, sender, receiver] {
      while (!go) std::this_thread::yield();
      zenthra::Packet p;
      int outstanding = 0;
      uint32_t seq = 0;
      while (NowNs() < stop) {
        for (int k = 0; k < kBatch; ++k) {
          Payload out{kData, ++seq, 0};
          Status s = sender->Send(receiver->address(), &out, sizeof out);
          if (s == Status::kNotStored) ++lost;
          if (s != Status::kOk && s != Status::kNotStored) return;
        }
        if (++outstanding >= 2) {
          if (sender->Receive(receiver->address(), &p) != Status::kOk) return;
          --outstanding;
        }
      }
      Payload end{kEnd, 0, 0};
      sender->Send(receiver->address(), &end, sizeof end);
      while (outstanding-- > 0 && sender->Receive(receiver->address(), &p) == Status::kOk) {
      }
    });
  }
  start = NowNs();
  stop = start + static_cast<int64_t>(c.seconds * 1e9);
  go = true;
  for (auto& t : threads) t.join();
  for (auto& u : units) u->Close();
  if (!console.Unregister()) Die("cannot unregister " + project);
  Throughput t;
  t.packets_per_s = static_cast<double>(received) / (static_cast<double>(last_end - start) / 1e9);
  t.lost = lost;
  return t;
}

// ---- barriers ----

// n units pass barrier_reps barriers of all units in a row; the time of one is what unit 1 spends
// from announcing to its release, median over the repetitions after the first.
double BarrierTime(const Config& c, int n) {
  const std::string project = "bar" + std::to_string(n);
  bench::Console console(c.qs_port, project);
  if (!console.Register(n)) Die("cannot register " + project);
  console.Detach();
  std::vector<std::unique_ptr<zenthra::Unit>> units;
  for (int id = 1; id <= n; ++id) units.push_back(Join(c.qs_port, project, id));
  std::vector<double> times;
  std::vector<std::thread> threads;
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      for (int r = 0; r <= c.barrier_reps; ++r) {
        int64_t t0 = NowNs();
        if (units[i]->Barrier("b") != Status::kOk) Die("barrier failed");
        if (i == 0 && r > 0) times.push_back(static_cast<double>(NowNs() - t0) / 1000.0);
      }
    });
  }
  for (auto& t : threads) t.join();
  for (auto& u : units) u->Close();
  if (!console.Unregister()) Die("cannot unregister " + project);
  return Median(times);
}

// ---- the server process ----

// CPU time of a process in seconds: the scheduler's nanosecond count when there is one.
double CpuSeconds(pid_t pid) {
  std::ifstream sched("/proc/" + std::to_string(pid) + "/schedstat");
  double ns = 0;
  if (sched >> ns) return ns / 1e9;
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::atol(f.c_str());
    if (i == 15) stime = std::atol(f.c_str());
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

double IdleCpu(const Config& c) {
  double before = CpuSeconds(c.qs_pid);
  std::this_thread::sleep_for(std::chrono::seconds(c.idle_seconds));
  return CpuSeconds(c.qs_pid) - before;
}

struct Memory {
  long start_kb = 0, peak_kb = 0, rss_kb = 0;
  bool table_full = false;  // a 41st connection was closed at once
};

// 40 connections in use: a console, 20 connected units whose stores are filled, 19 bare connections.
Memory PeakMemory(const Config& c) {
  Memory m;
  m.start_kb = StatusKb(c.qs_pid, "VmHWM");
  bench::Console console(c.qs_port, "mem");
  if (!console.Register(20)) Die("cannot register mem");
  std::vector<std::unique_ptr<zenthra::Unit>> units;
  for (int id = 1; id <= 20; ++id) units.push_back(Join(c.qs_port, "mem", id));
  std::vector<int> bare;
  for (int i = 0; i < 19; ++i) bare.push_back(bench::ConnectToServer(c.qs_port, 3000));
  uint8_t data[100] = {};
  for (int i = 0; i < 20; ++i) {
    uint16_t to = units[(i + 1) % 20]->address();
    for (int k = 0; k < 200 && units[i]->Send(to, data, sizeof data) == Status::kOk; ++k) {
    }
  }
  int extra = bench::ConnectToServer(c.qs_port, 3000);
  if (extra >= 0) {
    pollfd p{extra, POLLIN, 0};
    char byte;
    m.table_full = poll(&p, 1, 2000) == 1 && recv(extra, &byte, 1, 0) == 0;
    net::CloseSocket(extra);
  }
  m.peak_kb = StatusKb(c.qs_pid, "VmHWM");
  m.rss_kb = StatusKb(c.qs_pid, "VmRSS");
  for (int& fd : bare) net::CloseSocket(fd);
  for (auto& u : units) u->Close();
  if (!console.Unregister()) Die("cannot unregister mem");
  return m;
}

double ArmedIdleCpu(const Config& c) {
  bench::Console console(c.qs_port, "idle");
  uint16_t timeout = static_cast<uint16_t>(c.idle_seconds + 30);
  if (!console.Register(1, timeout) || !console.RexecTry(1, timeout)) Die("cannot arm a start deadline");
  double cpu = IdleCpu(c);
  if (!console.Unregister()) Die("cannot unregister idle");
  return cpu;
}

void Usage() {
  std::fprintf(
      stderr,
      "usage: zenthra-bench-queue --qs-port N --qs-pid PID --relay-port N [--rounds N] [--seconds S]\n"
      "       zenthra-bench-queue --free-port\n"
      "Measures a running ztrqs and zenthra-bench-relay on loopback; bench/run.sh starts both.\n");
}

}  // namespace

int main(int argc, char** argv) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--free-port") {
      int err = 0;
      int fd = net::TcpListen(0, 1, nullptr, &err);
      std::printf("%u\n", net::LocalPort(fd));
      net::CloseSocket(fd);
      return 0;
    }
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    std::string v = argv[++i];
    if (a == "--qs-port")
      c.qs_port = static_cast<uint16_t>(std::atoi(v.c_str()));
    else if (a == "--relay-port")
      c.relay_port = static_cast<uint16_t>(std::atoi(v.c_str()));
    else if (a == "--qs-pid")
      c.qs_pid = std::atoi(v.c_str());
    else if (a == "--rounds")
      c.rounds = std::max(50, std::atoi(v.c_str()));
    else if (a == "--seconds")
      c.seconds = std::max(0.2, std::atof(v.c_str()));
    else if (a == "--idle-seconds")
      c.idle_seconds = std::max(1, std::atoi(v.c_str()));
    else {
      Usage();
      return 2;
    }
  }
  if (c.qs_port == 0 || c.relay_port == 0 || c.qs_pid <= 0) {
    Usage();
    return 2;
  }
  int probe = bench::ConnectToServer(c.qs_port, 10000);
  if (probe < 0) Die("no queue server on port " + std::to_string(c.qs_port));
  net::CloseSocket(probe);

  // Memory first, while the server's peak is still its own start-up; then the idle figures.
  std::printf("measuring memory, idle CPU (2 x %d s), round trips, throughput, barriers...\n",
              c.idle_seconds);
  std::fflush(stdout);
  Memory mem = PeakMemory(c);
  double idle = IdleCpu(c);
  double armed = ArmedIdleCpu(c);

  // The four kinds of round trip take turns, so that a busy moment of the machine is shared.
  std::vector<double> samples[4];
  const int kTurns = 5;
  for (int turn = 0; turn < kTurns; ++turn) {
    const int rounds = c.rounds / kTurns;
    auto add = [&](int kind, const std::vector<double>& v) {
      samples[kind].insert(samples[kind].end(), v.begin(), v.end());
    };
    add(0, TcpRtt(rounds));
    add(1, RelayRtt(c, rounds));
    add(2, HubRtt(c, false, rounds));
    add(3, HubRtt(c, true, rounds));
  }
  const double tcp = Median(samples[0]), relay = Median(samples[1]), hub = Median(samples[2]),
               hub_console = Median(samples[3]);
  Throughput tput[3];
  const int pairs[3] = {1, 4, 14};
  for (int i = 0; i < 3; ++i) tput[i] = HubThroughput(c, pairs[i]);
  double barrier[3];
  const int members[3] = {2, 8, 29};
  for (int i = 0; i < 3; ++i) barrier[i] = BarrierTime(c, members[i]);

  std::printf("\nround trip of a 16-byte packet (median of %zu, in %d turns)\n", samples[0].size(), kTurns);
  std::printf("  %-42s %8s %9s %7s\n", "", "us", "x relay", "x tcp");
  const struct {
    const char* what;
    double us;
  } rows[] = {{"plain TCP ping-pong (floor of the wire)", tcp},
              {"minimal store-and-forward relay", relay},
              {"ztrqs, two units, no console", hub},
              {"ztrqs, two units, console attached", hub_console}};
  for (const auto& r : rows)
    std::printf("  %-42s %8.1f %9.2f %7.2f\n", r.what, r.us, r.us / relay, r.us / tcp);
  std::printf("\npackets per second through ztrqs (16 bytes, window of 2 x 32, no console, %.1f s)\n",
              c.seconds);
  for (int i = 0; i < 3; ++i)
    std::printf("  %2d pair%s  %10.0f /s%s\n", pairs[i], pairs[i] == 1 ? " " : "s", tput[i].packets_per_s,
                tput[i].lost > 0 ? (" (" + std::to_string(tput[i].lost) + " not stored)").c_str() : "");
  std::printf("\none barrier of all units (announce + arrive + release, median of %d)\n", c.barrier_reps);
  for (int i = 0; i < 3; ++i) std::printf("  %2d units  %10.1f us\n", members[i], barrier[i]);
  std::printf("\nCPU used by ztrqs over %d idle seconds\n", c.idle_seconds);
  std::printf("  no start deadline pending   %8.3f s\n", idle);
  std::printf("  a start deadline pending    %8.3f s\n", armed);
  std::printf("\nmemory of ztrqs\n");
  std::printf("  peak (VmHWM) at start-up                  %6ld kB\n", mem.start_kb);
  std::printf("  peak (VmHWM) with 40 connections in use   %6ld kB (resident %ld kB; 41st connection %s)\n",
              mem.peak_kb, mem.rss_kb, mem.table_full ? "closed at once, table full" : "NOT refused");
  return 0;
}
