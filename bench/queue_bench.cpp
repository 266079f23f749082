// zenthra-bench-queue: the queue server's figures, measured on loopback and printed as one report:
// round trips through ztrqs against a minimal relay and plain TCP, packets per second through the
// hub, barriers, the start of units, the cost of a peer that stays silent mid-exchange, idle CPU and
// peak memory. Units run as their own processes (zenthra-bench-unit), as users run them.
// bench/run.sh starts the servers, and a baseline ztrqs to compare with when it is given one.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zenthra/unit.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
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
#include "bench/bench_process.h"
#include "bench/framed_peer.h"
#include "common/framing.h"
#include "common/unit_definition.h"
#include "platform/net.h"
#include "platform/spin_wait.h"

namespace {

using bench::NowNs;
using bench::UnitProcess;
using zenthra::Status;

struct Config {
  uint16_t qs_port = 0;
  uint16_t relay_port = 0;
  pid_t qs_pid = 0;
  uint16_t base_port = 0;  // a baseline ztrqs to compare with (0: none)
  uint16_t spin_port = 0;  // a ztrqs started with --spin 50 (0: none)
  int rounds = 3000;
  double seconds = 2.0;
  int barrier_reps = 40;
  int idle_seconds = 10;
  std::string only;  // a comma-separated list of groups to measure; empty: all of them
  bool Wants(const char* group) const {
    if (only.empty()) return true;
    std::string list = "," + only + ",";
    return list.find("," + std::string(group) + ",") != std::string::npos;
  }
};

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(p * static_cast<double>(v.size() - 1))];
}

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "zenthra-bench-queue: %s\n", what.c_str());
  std::exit(1);
}

// The unit library's busy wait for the unit processes started while it lives (they inherit the
// environment), put back as it was afterwards.
class UnitSpin {
 public:
  explicit UnitSpin(const char* us) {
    const char* before = std::getenv(kVariable);
    had_ = before != nullptr;
    if (had_) before_ = before;
    setenv(kVariable, us, 1);
  }
  ~UnitSpin() {
    if (had_)
      setenv(kVariable, before_.c_str(), 1);
    else
      unsetenv(kVariable);
  }
  UnitSpin(const UnitSpin&) = delete;
  UnitSpin& operator=(const UnitSpin&) = delete;

 private:
  static constexpr const char* kVariable = "ZENTHRA_UNIT_SPIN_US";
  bool had_ = false;
  std::string before_;
};

std::unique_ptr<zenthra::Unit> Join(uint16_t port, const std::string& project, int id) {
  zenthra::UnitArgs args{"127.0.0.1", port, project, bench::Console::UnitName(id), 1};
  std::unique_ptr<zenthra::Unit> unit;
  Status s = zenthra::Unit::Register(args, &unit);
  if (s != Status::kOk) Die("unit " + args.unit + " of " + project + ": " + zenthra::StatusText(s));
  return unit;
}

std::string Finish(UnitProcess& p, const std::string& what) {
  std::string out;
  if (!p.Finish(&out)) Die(what + " failed");
  return out;
}

// ---- round trips ----

// Through the hub: unit u1 sends to u2 and waits for the packet back; u2 returns whatever comes.
std::vector<double> HubRtt(uint16_t port, const std::string& project, bool console_attached, int rounds) {
  bench::Console console(port, project);
  if (!console.Register(2)) Die("cannot register " + project);
  if (!console_attached) console.Detach();
  UnitProcess echo({"echo", std::to_string(port), project});
  UnitProcess ping({"ping", std::to_string(port), project, std::to_string(rounds)});
  auto rtt = bench::Numbers(Finish(ping, "hub round trip"));
  Finish(echo, "hub echo");
  if (!console.Unregister()) Die("cannot unregister " + project);
  return rtt;
}

// Plain TCP: two framed peers in threads of this process on one loopback connection.
std::vector<double> FramedRtt(int a, int b, int rounds) {
  std::thread echo([b] { bench::FramedEcho(b, 0); });
  auto rtt = bench::FramedPing(a, rounds, 0);
  echo.join();
  if (rtt.empty()) Die("framed round trip failed");
  return rtt;
}

// Through the relay: two framed peers as processes of their own, as units are. spin_us: how long
// their waits look without sleeping first (0: they block at once).
std::vector<double> RelayRtt(const Config& c, int rounds, int spin_us) {
  const std::string port = std::to_string(c.relay_port), spin = std::to_string(spin_us);
  UnitProcess echo({"relay-echo", port, "-", spin});
  UnitProcess ping({"relay-ping", port, "-", spin, std::to_string(rounds)});
  auto rtt = bench::Numbers(Finish(ping, "relay round trip"));
  Finish(echo, "relay echo");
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
Throughput HubThroughput(uint16_t port, int pairs, double seconds) {
  const std::string project = "tput" + std::to_string(pairs);
  bench::Console console(port, project);
  if (!console.Register(2 * pairs)) Die("cannot register " + project);
  console.Detach();
  const int64_t start = NowNs() + 300000000LL + 20000000LL * pairs;
  const std::string ms = std::to_string(static_cast<long>(seconds * 1000));
  std::vector<std::unique_ptr<UnitProcess>> receivers, senders;
  for (int i = 0; i < pairs; ++i) {
    const std::string sender = std::to_string(2 * i + 1), receiver = std::to_string(2 * i + 2);
    receivers.push_back(std::make_unique<UnitProcess>(
        std::vector<std::string>{"recv", std::to_string(port), project, receiver, sender}));
    senders.push_back(std::make_unique<UnitProcess>(std::vector<std::string>{
        "send", std::to_string(port), project, sender, receiver, std::to_string(start), ms}));
  }
  Throughput t;
  long received = 0;
  double last_end = 0;
  for (auto& r : receivers) {
    auto v = bench::Numbers(Finish(*r, "receiver"));
    if (v.size() != 2) Die("receiver printed no count");
    received += static_cast<long>(v[0]);
    last_end = std::max(last_end, v[1]);
  }
  for (auto& s : senders) {
    auto v = bench::Numbers(Finish(*s, "sender"));
    if (!v.empty()) t.lost += static_cast<long>(v[0]);
  }
  if (!console.Unregister()) Die("cannot unregister " + project);
  t.packets_per_s = static_cast<double>(received) / ((last_end - static_cast<double>(start)) / 1e9);
  return t;
}

// ---- barriers and starts ----

// n units pass barrier_reps barriers of all units in a row; the time of one is what unit 1 spends
// from announcing to its release, median over the repetitions after the first.
double BarrierTime(const Config& c, uint16_t port, int n) {
  const std::string project = "bar" + std::to_string(n);
  bench::Console console(port, project);
  if (!console.Register(n)) Die("cannot register " + project);
  console.Detach();
  std::vector<std::unique_ptr<UnitProcess>> members;
  for (int id = 1; id <= n; ++id)
    members.push_back(std::make_unique<UnitProcess>(std::vector<std::string>{
        "barrier", std::to_string(port), project, std::to_string(id), std::to_string(c.barrier_reps)}));
  std::vector<double> times;
  for (int id = 1; id <= n; ++id) {
    std::string out = Finish(*members[id - 1], "barrier member");
    if (id == 1) times = bench::Numbers(out);
  }
  if (!console.Unregister()) Die("cannot unregister " + project);
  return Median(times);
}

// From starting n unit programs at once to the last one's registration, median of rounds; the
// console stays attached, as it is while a project starts.
double StartTime(uint16_t port, int n, int rounds) {
  bench::Console console(port, "start");
  if (!console.Register(n)) Die("cannot register start");
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const int64_t t0 = NowNs();
    std::vector<std::unique_ptr<UnitProcess>> units;
    for (int id = 1; id <= n; ++id)
      units.push_back(std::make_unique<UnitProcess>(
          std::vector<std::string>{"start", std::to_string(port), "start", std::to_string(id)}));
    double last = 0;
    for (auto& u : units) {
      auto v = bench::Numbers(Finish(*u, "unit start"));
      if (v.empty()) Die("a started unit printed nothing");
      last = std::max(last, v[0]);
    }
    times.push_back((last - static_cast<double>(t0)) / 1000.0);
  }
  if (!console.Unregister()) Die("cannot unregister start");
  return Median(times);
}

// ---- a peer silent mid-exchange ----

// Three peers that stop in the middle of an exchange and stay silent: a unit program after the
// PROID of its registration, a unit after the echo of its barrier name, and a console that does not
// answer a notification. Ended (closed) by the destructor.
class SilentPeers {
 public:
  explicit SilentPeers(uint16_t port) : port_(port) {
    console_ = Connect(port);
    uint8_t def[16] = {2, 0, 0, 0, 's', 'i', 'l', 'e', 'n', 't'};
    Message m;
    Expect(console_, MsgSend(console_, MSG_PROJECT_DEFINITION, 0, 0, 0, def, sizeof def),
           MSG_PROJECT_ACCEPTED, m);
    const uint16_t proid = m.PayloadAs<uint16_t>();
    for (uint16_t id = 1; id <= 2; ++id) {
      UnitDefinition r = UnitDefaults();
      r.name[0] = 's';
      r.name[1] = static_cast<char>('0' + id);
      r.name[2] = '\0';
      r.unit_id = id;
      Expect(console_, MsgSend(console_, MSG_UNIT_DEFINITION, 0, proid, QS_ADDRESS, &r, sizeof r), MSG_ACK,
             m);
    }
    // A unit at the barrier step, registered while the console still answers.
    barrier_ = Connect(port);
    Register(barrier_, proid, "s1");
    Answer(console_);  // its STARTED
    const uint16_t s1 = static_cast<uint16_t>(proid + 1);
    Expect(barrier_, MsgSend(barrier_, MSG_BARRIER, 0, s1, QS_ADDRESS, "b", 2), MSG_BARRIER, m);
    // A unit whose report the console is told of but never answers.
    reporter_ = Connect(port);
    Register(reporter_, proid, "s2");
    Answer(console_);
    Expect(reporter_,
           MsgSend(reporter_, MSG_UNIT_RUNNING, 0, static_cast<uint16_t>(proid + 2), QS_ADDRESS, nullptr, 0),
           MSG_ACK, m);
    // A program that asked for its project and stops there.
    name_ = Connect(port);
    Expect(name_, MsgSend(name_, MSG_UNIT_REGISTER, 0, 0, QS_ADDRESS, "silent", 7), MSG_UNIT_PROID, m);
  }
  ~SilentPeers() {
    for (int fd : {name_, barrier_, reporter_, console_}) net::CloseSocket(fd);
    bench::Console(port_, "silent").Unregister();
  }

 private:
  static int Connect(uint16_t port) {
    int fd = bench::ConnectToServer(port, 3000);
    if (fd < 0) Die("cannot connect a silent peer");
    return fd;
  }
  static void Expect(int fd, bool sent, uint16_t code, Message& m) {
    if (!sent || !MsgRecv(fd, m).ok() || m.header.code != code) Die("a silent peer was not answered");
  }
  static void Register(int fd, uint16_t proid, const char* name) {
    Message m;
    if (!MsgSend(fd, MSG_UNIT_REGISTER, 0, 0, QS_ADDRESS, "silent", 7) || !MsgRecv(fd, m).ok() ||
        !MsgSend(fd, MSG_UNIT_REGISTER, 0, proid, QS_ADDRESS, name,
                 static_cast<uint16_t>(std::strlen(name) + 1)) ||
        !MsgRecv(fd, m).ok() || m.header.code != MSG_UNIT_ACCEPTED)
      Die("a silent peer could not register");
  }
  static void Answer(int fd) {
    Message m;
    if (!MsgRecv(fd, m).ok() || !MsgSend(fd, MSG_ACK, 0, 0, 0, nullptr, 0)) Die("the silent console failed");
  }

  uint16_t port_;
  int console_ = -1, barrier_ = -1, reporter_ = -1, name_ = -1;
};

// ---- a peer that reads nothing ----

// An unregistered peer sends requests as fast as its socket takes them and reads none of the answers,
// until the server drops it; meanwhile, and a little after, the probe pair's round trips.
struct DeafFigures {
  std::vector<double> rtt;
  double dropped_after_s = -1;  // -1: still served when the probe ended
};

DeafFigures DeafPeer(uint16_t port, int rounds) {
  int fd = bench::ConnectToServer(port, 3000);
  if (fd < 0) Die("cannot connect the peer that reads nothing");
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::atomic<bool> stop = false;
  std::atomic<int64_t> dropped_at = 0;
  const int64_t t0 = NowNs();
  std::thread flood([&] {
    std::vector<uint8_t> batch;
    for (int i = 0; i < 1000; ++i) {
      auto m = EncodeMessage(MSG_UPDATE_REQUEST, 0, 0, 0, "none", 5);
      batch.insert(batch.end(), m.begin(), m.end());
    }
    size_t at = 0;
    while (!stop) {
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = send(fd, batch.data() + at, batch.size() - at, MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        dropped_at = NowNs();
        return;
      }
      if (n > 0) at = (at + static_cast<size_t>(n)) % batch.size();
    }
  });
  DeafFigures f;
  // Until the peer is gone (at most 6 s, twice the peer bound), then one batch more.
  for (int batch = 0; batch < 1000; ++batch) {
    const bool last = dropped_at != 0 || NowNs() - t0 > 6000000000LL;
    auto v = HubRtt(port, "rtt_deaf", false, rounds);
    f.rtt.insert(f.rtt.end(), v.begin(), v.end());
    if (last) break;
  }
  stop = true;
  flood.join();
  if (dropped_at != 0) f.dropped_after_s = static_cast<double>(dropped_at - t0) / 1e9;
  net::CloseSocket(fd);
  return f;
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
  std::fprintf(stderr,
               "usage: zenthra-bench-queue --qs-port N --qs-pid PID --relay-port N [--base-port N]\n"
               "                           [--spin-port N] [--rounds N]\n"
               "                           [--seconds S] [--idle-seconds N] [--only GROUP,...]\n"
               "       zenthra-bench-queue --free-port\n"
               "Measures a running ztrqs and zenthra-bench-relay on loopback (and a baseline ztrqs on\n"
               "--base-port, and one started with --spin 50 on --spin-port, side by side); bench/run.sh\n"
               "starts them. GROUP is one of idle (memory and\n"
               "idle CPU), rtt, deaf (a peer that reads nothing), tput, barrier, start; the relay's\n"
               "round trip is always measured.\n");
}

void Row(const char* what, double us, double relay, double tcp) {
  std::printf("  %-46s %8.1f %9.2f %7.2f\n", what, us, us / relay, us / tcp);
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
    else if (a == "--base-port")
      c.base_port = static_cast<uint16_t>(std::atoi(v.c_str()));
    else if (a == "--spin-port")
      c.spin_port = static_cast<uint16_t>(std::atoi(v.c_str()));
    else if (a == "--qs-pid")
      c.qs_pid = std::atoi(v.c_str());
    else if (a == "--rounds")
      c.rounds = std::max(50, std::atoi(v.c_str()));
    else if (a == "--seconds")
      c.seconds = std::max(0.2, std::atof(v.c_str()));
    else if (a == "--idle-seconds")
      c.idle_seconds = std::max(1, std::atoi(v.c_str()));
    else if (a == "--only")
      c.only = v;
    else {
      Usage();
      return 2;
    }
  }
  if (c.qs_port == 0 || c.relay_port == 0 || c.qs_pid <= 0) {
    Usage();
    return 2;
  }
  for (uint16_t port : {c.qs_port, c.base_port, c.spin_port}) {
    if (port == 0) continue;
    int probe = bench::ConnectToServer(port, 10000);
    if (probe < 0) Die("no queue server on port " + std::to_string(port));
    net::CloseSocket(probe);
  }
  const bool base = c.base_port != 0;

  // Memory first, while the server's peak is still its own start-up; then the idle figures.
  std::printf("measuring %s...\n",
              c.only.empty()
                  ? "memory, idle CPU, round trips, a peer that reads nothing, throughput, barriers, starts"
                  : c.only.c_str());
  std::fflush(stdout);
  Memory mem;
  double idle = 0, armed = 0;
  if (c.Wants("idle")) {
    mem = PeakMemory(c);
    idle = IdleCpu(c);
    armed = ArmedIdleCpu(c);
  }

  // The kinds of round trip take turns, so that a busy moment of the machine is shared. The relay
  // and the hub are always measured, the relay being what every figure is a ratio of.
  enum { kTcp, kRelay, kRelaySpin, kHub, kHubConsole, kHubStill, kHubSpin, kSilent, kBase, kKinds };
  std::vector<double> samples[kKinds];
  const int unit_spin = spin::DefaultSpinUs(zenthra::kSpinUs);
  const bool rtt = c.Wants("rtt");
  const int kTurns = 5;
  for (int turn = 0; turn < kTurns; ++turn) {
    const int rounds = (rtt ? c.rounds : 500) / kTurns;
    auto add = [&](int kind, const std::vector<double>& v) {
      samples[kind].insert(samples[kind].end(), v.begin(), v.end());
    };
    add(kRelay, RelayRtt(c, rounds, 0));
    if (!rtt) continue;
    add(kTcp, TcpRtt(rounds));
    if (unit_spin > 0) add(kRelaySpin, RelayRtt(c, rounds, unit_spin));
    add(kHub, HubRtt(c.qs_port, "rtt", false, rounds));
    add(kHubConsole, HubRtt(c.qs_port, "rtt_con", true, rounds));
    {
      UnitSpin still("0");
      add(kHubStill, HubRtt(c.qs_port, "rtt_still", false, rounds));
    }
    if (c.spin_port != 0) add(kHubSpin, HubRtt(c.spin_port, "rtt", false, rounds));
    {
      SilentPeers silent(c.qs_port);
      add(kSilent, HubRtt(c.qs_port, "rtt_sil", false, rounds));
    }
    if (base) {
      UnitSpin still("0");
      add(kBase, HubRtt(c.base_port, "rtt", false, rounds));
    }
  }
  const double tcp = Median(samples[kTcp]), relay = Median(samples[kRelay]);

  if (rtt) {
    std::printf(
        "\nround trip of a 16-byte packet (median of %zu, in %d turns; units and relay peers are\n"
        "processes; ztrqs and the units as by default: the units busy-wait %d us for a reply)\n",
        samples[kTcp].size(), kTurns, unit_spin);
    std::printf("  %-46s %8s %9s %7s\n", "", "us", "x relay", "x tcp");
    Row("plain TCP ping-pong (floor of the wire)", tcp, relay, tcp);
    Row("minimal store-and-forward relay, peers block", relay, relay, tcp);
    if (unit_spin > 0)
      Row("the relay, peers spin as the unit library", Median(samples[kRelaySpin]), relay, tcp);
    Row("ztrqs, two units, no console", Median(samples[kHub]), relay, tcp);
    Row("ztrqs, two units, console attached", Median(samples[kHubConsole]), relay, tcp);
    Row("ztrqs, units spin 0 (they block at once)", Median(samples[kHubStill]), relay, tcp);
    if (c.spin_port != 0)
      Row("ztrqs --spin 50, two units, no console", Median(samples[kHubSpin]), relay, tcp);
    if (base) Row("baseline ztrqs, units spin 0, no console", Median(samples[kBase]), relay, tcp);
    std::printf(
        "\na peer silent mid-exchange (unit name, barrier list, console answer), the other\n"
        "pair's round trips in us: median / 99th percentile / slowest\n");
    for (int kind : {kSilent, kHub}) {
      const auto& v = samples[kind];
      std::printf("  %-30s %8.1f / %8.1f / %8.1f\n",
                  kind == kSilent ? "while three peers are silent" : "without them", Median(v),
                  Percentile(v, 0.99), Percentile(v, 1.0));
    }
    std::printf("  delay added at the 99th percentile %8.1f us\n",
                Percentile(samples[kSilent], 0.99) - Percentile(samples[kHub], 0.99));
  } else {
    std::printf("\nminimal store-and-forward relay, round trip %.1f us (median of %zu)\n", relay,
                samples[kRelay].size());
  }

  if (c.Wants("deaf")) {
    const DeafFigures f = DeafPeer(c.qs_port, 200);
    std::printf(
        "\na peer that sends requests without reading the answers, the other pair's round trips in us\n"
        "(%zu): median / 99th percentile / slowest (its longest gap)\n",
        f.rtt.size());
    std::printf("  %-30s %8.1f / %8.1f / %8.1f\n", "while it sends", Median(f.rtt), Percentile(f.rtt, 0.99),
                Percentile(f.rtt, 1.0));
    if (f.dropped_after_s >= 0)
      std::printf("  the peer was dropped after %.2f s\n", f.dropped_after_s);
    else
      std::printf("  the peer was NOT dropped\n");
  }
  // Throughput and barriers take turns too: each figure is the median of kTurns windows, and each
  // ratio the median of the ratios within a turn, so that a busy moment weighs on both sides of it.
  if (c.Wants("tput")) {
    const double window = c.seconds / kTurns;
    std::printf(
        "\npackets per second through ztrqs (16 bytes, window of 2 x 32, no console, %d turns of %.1f s)\n",
        kTurns, window);
    for (int n : {1, 4, 14}) {
      std::vector<double> hub, still, spun, baseline, ratio;
      long lost = 0;
      for (int turn = 0; turn < kTurns; ++turn) {
        Throughput t = HubThroughput(c.qs_port, n, window);
        hub.push_back(t.packets_per_s);
        lost += t.lost;
        {
          UnitSpin none("0");
          still.push_back(HubThroughput(c.qs_port, n, window).packets_per_s);
        }
        if (c.spin_port != 0) spun.push_back(HubThroughput(c.spin_port, n, window).packets_per_s);
        if (base) {
          UnitSpin none("0");
          baseline.push_back(HubThroughput(c.base_port, n, window).packets_per_s);
          ratio.push_back(t.packets_per_s / baseline.back());
        }
      }
      std::printf("  %2d pair%s  %10.0f /s", n, n == 1 ? " " : "s", Median(hub));
      std::printf("   units spin 0 %8.0f /s", Median(still));
      if (c.spin_port != 0) std::printf("   --spin 50 %8.0f /s", Median(spun));
      if (base) std::printf("   baseline %8.0f /s (%.2fx)", Median(baseline), Median(ratio));
      if (lost > 0) std::printf(" (%ld not stored)", lost);
      std::printf("\n");
    }
  }
  if (c.Wants("barrier")) {
    std::printf(
        "\none barrier of all units (announce + arrive + release, median of %d in a row, %d turns),\n"
        "each beside the relay's round trip measured in the same turn\n",
        c.barrier_reps, kTurns);
    for (int n : {2, 4, 8, 29}) {
      const bool all = n == 4;  // the other servers and units for a barrier of 4
      std::vector<double> us, x, still, spun, baseline, base_x;
      for (int turn = 0; turn < kTurns; ++turn) {
        const double relay_now = Median(RelayRtt(c, 100, 0));
        us.push_back(BarrierTime(c, c.qs_port, n));
        x.push_back(us.back() / relay_now);
        if (!all) continue;
        {
          UnitSpin none("0");
          still.push_back(BarrierTime(c, c.qs_port, n));
        }
        if (c.spin_port != 0) spun.push_back(BarrierTime(c, c.spin_port, n));
        if (base) {
          UnitSpin none("0");
          baseline.push_back(BarrierTime(c, c.base_port, n));
          base_x.push_back(baseline.back() / relay_now);
        }
      }
      std::printf("  %2d units  %10.1f us  (%.2fx relay round trip)", n, Median(us), Median(x));
      if (all) {
        std::printf("   units spin 0 %8.1f us", Median(still));
        if (c.spin_port != 0) std::printf("   --spin 50 %8.1f us", Median(spun));
        if (base) std::printf("   baseline %8.1f us (%.2fx)", Median(baseline), Median(base_x));
      }
      std::printf("\n");
    }
  }
  if (c.Wants("start")) {
    const double start4 = StartTime(c.qs_port, 4, 10);
    std::printf("\nstart of 4 unit programs at once to the last registration (median of 10)\n");
    std::printf("  %10.1f us  (%.1fx relay round trip)", start4, start4 / relay);
    if (base) {
      UnitSpin still("0");
      std::printf("   baseline %8.1f us", StartTime(c.base_port, 4, 10));
    }
    std::printf("\n");
  }
  if (c.Wants("idle")) {
    std::printf("\nCPU used by ztrqs over %d idle seconds\n", c.idle_seconds);
    std::printf("  no start deadline pending   %8.3f s\n", idle);
    std::printf("  a start deadline pending    %8.3f s\n", armed);
    std::printf("\nmemory of ztrqs\n");
    std::printf("  peak (VmHWM) at start-up                  %6ld kB\n", mem.start_kb);
    std::printf("  peak (VmHWM) with 40 connections in use   %6ld kB (resident %ld kB; 41st connection %s)\n",
                mem.peak_kb, mem.rss_kb, mem.table_full ? "closed at once, table full" : "NOT refused");
  }
  return 0;
}
