// zenthra-bench-queue: the queue server's figures, measured on loopback and printed as one report:
// round trips through ztrqs against a minimal relay and plain TCP, packets per second through the
// hub, barriers, each with the processor time every process in it used, against a baseline build
// and PVM when given; then the start of units, the cost of a peer that stays silent mid-exchange,
// idle CPU and peak memory. Units run as their own processes (zenthra-bench-unit, or the
// baseline's own), as users run them. bench/run.sh starts the servers.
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
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_console.h"
#include "bench/bench_process.h"
#include "bench/contenders.h"
#include "bench/cpu_time.h"
#include "bench/figures.h"
#include "bench/framed_peer.h"
#include "common/framing.h"
#include "common/unit_definition.h"
#include "platform/net.h"
#include "platform/spin_wait.h"

using namespace common;

namespace {

using bench::Die;
using bench::Hub;
using bench::Median;
using bench::NowNs;
using bench::Percentile;
using bench::Sample;
using bench::UnitProcess;
using zenthra::Status;

struct Config {
  uint16_t qs_port = 0;
  pid_t qs_pid = 0;
  uint16_t relay_port = 0;
  pid_t relay_pid = 0;
  uint16_t spin_port = 0;  // a ztrqs started with --spin 50 (0: none)
  pid_t spin_pid = 0;
  uint16_t base_port = 0;  // a baseline build's ztrqs, with its units (0: none)
  pid_t base_pid = 0;
  std::string base_bin;  // the baseline's bin directory
  std::string base_name = "baseline";
  struct Senders {
    int k;
    uint16_t port;
    pid_t pid;
  };
  std::vector<Senders> senders;  // ztrqs --senders K
  std::string pvm_program;       // the PVM contender (empty: none)
  pid_t pvm_pid = 0;             // its daemon
  std::string pvm_skip;          // why PVM is not measured
  int rounds = 3000;
  double seconds = 2.0;
  int barrier_reps = 40;
  int idle_seconds = 10;
  int runs = 3;
  std::string only;  // a comma-separated list of groups to measure; empty: all of them
  bool Wants(const char* group) const {
    if (only.empty()) return true;
    std::string list = "," + only + ",";
    return list.find("," + std::string(group) + ",") != std::string::npos;
  }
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

// Plain TCP: two framed peers in threads of this process on one loopback connection.
std::vector<double> TcpRtt(int rounds) {
  int err = 0;
  int listen_fd = platform::TcpListen(0, 1, nullptr, &err);
  in_addr loopback{htonl(INADDR_LOOPBACK)};
  int a = platform::TcpConnect(loopback, platform::LocalPort(listen_fd), 3000, &err);
  int b = platform::TcpAccept(listen_fd, nullptr, nullptr, &err);
  if (a < 0 || b < 0) Die("cannot connect over loopback");
  std::thread echo([b] { bench::FramedEcho(b, 0); });
  auto rtt = bench::FramedPing(a, rounds, 0);
  echo.join();
  if (rtt.empty()) Die("framed round trip failed");
  platform::CloseSocket(a);
  platform::CloseSocket(b);
  platform::CloseSocket(listen_fd);
  return rtt;
}

// From starting n unit programs at once to the last one's registration, median of rounds; the
// console stays attached, as it is while a project starts.
double StartTime(const Hub& hub, int n, int rounds) {
  bench::Console console(hub.port, "start");
  if (!console.Register(n)) Die("cannot register start");
  std::vector<double> times;
  for (int r = 0; r < rounds; ++r) {
    const int64_t t0 = NowNs();
    std::vector<std::unique_ptr<UnitProcess>> units;
    for (int id = 1; id <= n; ++id)
      units.push_back(std::make_unique<UnitProcess>(
          hub.unit_program,
          std::vector<std::string>{"start", std::to_string(hub.port), "start", std::to_string(id)}));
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
    for (int fd : {name_, barrier_, reporter_, console_}) platform::CloseSocket(fd);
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

DeafFigures DeafPeer(const bench::Hub& hub, int rounds) {
  const uint16_t port = hub.port;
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
    auto v = bench::RoundTrips(hub, "rtt_deaf", false, rounds, nullptr).values;
    f.rtt.insert(f.rtt.end(), v.begin(), v.end());
    if (last) break;
  }
  stop = true;
  flood.join();
  if (dropped_at != 0) f.dropped_after_s = static_cast<double>(dropped_at - t0) / 1e9;
  platform::CloseSocket(fd);
  return f;
}

long StatusKb(pid_t pid, const std::string& field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind(field + ":", 0) == 0) return std::atol(line.c_str() + field.size() + 1);
  return -1;
}

double IdleCpu(const Config& c) {
  double before = bench::ServerCpuSeconds(c.qs_pid);
  std::this_thread::sleep_for(std::chrono::seconds(c.idle_seconds));
  return bench::ServerCpuSeconds(c.qs_pid) - before;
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
    platform::CloseSocket(extra);
  }
  m.peak_kb = StatusKb(c.qs_pid, "VmHWM");
  m.rss_kb = StatusKb(c.qs_pid, "VmRSS");
  for (int& fd : bare) platform::CloseSocket(fd);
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

// ---- the contenders, side by side ----

// One contender of a group: a hub and how its units wait.
struct Contender {
  std::string key;    // its figures' names
  std::string label;  // its line in the report
  const Hub* hub;
  bench::UnitSpin spin;  // nullptr: the units as by default; "0": they block at once
  std::string like;      // the key its ratio is taken against ("" for none)
  bool console = false;  // round trips with a console attached
};

// What a run's turns gave one contender: every value, and the processor time over the events.
struct Sum {
  std::vector<double> values;
  double cpu_seconds = 0;
  double events = 0;
  long lost = 0;
  void Add(const Sample& s) {
    values.insert(values.end(), s.values.begin(), s.values.end());
    cpu_seconds += s.cpu_seconds;
    events += s.events;
    lost += s.lost;
  }
};

// The hubs a run measures, and the contenders built from them.
struct Field {
  Hub qs, spin50, base, relay, pvm;
  std::vector<Hub> senders;
  std::vector<int> sender_counts;
  bool has_spin50 = false, has_base = false, has_pvm = false;
  int unit_spin = 0;  // the units' default busy wait on this machine
};

Field MakeField(const Config& c) {
  Field f;
  const std::string own = UnitProcess::OwnUnitProgram();
  f.qs = {"ztrqs", c.qs_port, c.qs_pid, own, false};
  f.relay = {"the relay", c.relay_port, c.relay_pid, own, false};
  f.has_spin50 = c.spin_port != 0;
  f.spin50 = {"ztrqs --spin 50", c.spin_port, c.spin_pid, own, false};
  f.has_base = c.base_port != 0;
  f.base = {c.base_name, c.base_port, c.base_pid,
            c.base_bin.empty() ? own : c.base_bin + "/zenthra-bench-unit", false};
  f.has_pvm = !c.pvm_program.empty();
  f.pvm = {"PVM", 0, c.pvm_pid, c.pvm_program, true};
  for (const auto& s : c.senders) {
    f.senders.push_back({"ztrqs --senders " + std::to_string(s.k), s.port, s.pid, own, false});
    f.sender_counts.push_back(s.k);
  }
  f.unit_spin = platform::DefaultSpinUs(zenthra::kSpinUs);
  return f;
}

// The ztrqs contenders of packets and barriers: this build with its units as by default and
// blocking, --spin 50, the baseline likewise, and every --senders K. Each is compared with the
// baseline's of the same kind.
std::vector<Contender> HubContenders(const Field& f) {
  std::vector<Contender> v;
  const std::string base = f.has_base ? "base" : "", base_block = f.has_base ? "base_block" : "";
  v.push_back({"qs", "ztrqs, units as by default", &f.qs, nullptr, base});
  v.push_back({"qs_block", "ztrqs, units block", &f.qs, "0", base_block});
  if (f.has_spin50) v.push_back({"spin50", "ztrqs --spin 50, units as by default", &f.spin50, nullptr, base});
  if (f.has_base) {
    v.push_back({"base", f.base.name + ", its units as by default", &f.base, nullptr, ""});
    v.push_back({"base_block", f.base.name + ", its units block", &f.base, "0", ""});
  }
  for (size_t i = 0; i < f.senders.size(); ++i)
    v.push_back({"senders" + std::to_string(f.sender_counts[i]), f.senders[i].name + ", units as by default",
                 &f.senders[i], nullptr, base});
  return v;
}

constexpr int kTurns = 5;

void Put(bench::Figures& fig, int run, const std::string& key, const Sum& sum, double per) {
  fig.Set(run, key, Median(sum.values));
  if (sum.events > 0 && sum.cpu_seconds > 0) fig.Set(run, key + ".cpu", sum.cpu_seconds / sum.events * per);
}

// One line of a report: the figure's runs, its ratio to its like (and any other), its CPU.
void Line(const bench::Figures& fig, const std::string& label, const std::string& key, const char* format,
          const std::string& like, const std::string& like_name, const char* cpu_format,
          const std::string& more = "") {
  std::string ratio = like.empty() ? "" : fig.Ratio(key, like) + " x " + like_name;
  if (!more.empty()) ratio += ratio.empty() ? more : "; " + more;
  std::printf("  %-44s %-24s %-44s %s\n", label.c_str(), fig.Spread(key, format).c_str(), ratio.c_str(),
              fig.Spread(key + ".cpu", cpu_format).c_str());
}

void Heading(const char* value, const char* cpu) {
  std::printf("  %-44s %-24s %-44s %s\n", "", value, "ratio to its like", cpu);
}

// Round trips: every contender in each of kTurns turns, so that a busy moment of the machine is
// shared. Units that block are compared with relay peers that block, units that spin with relay
// peers that spin as the library does.
struct RoundTripExtras {
  std::vector<double> silent, plain;  // the pair's round trips with and without three silent peers
};

std::vector<Contender> RoundTripContenders(const Field& f) {
  std::vector<Contender> v;
  v.push_back({"qs", "ztrqs, units as by default", &f.qs, nullptr, "relay_spin"});
  v.push_back({"qs_con", "ztrqs, units as by default, console attached", &f.qs, nullptr, "relay_spin", true});
  v.push_back({"qs_block", "ztrqs, units block", &f.qs, "0", "relay"});
  if (f.has_spin50)
    v.push_back({"spin50", "ztrqs --spin 50, units as by default", &f.spin50, nullptr, "relay_spin"});
  if (f.has_base) {
    v.push_back({"base", f.base.name + ", its units as by default", &f.base, nullptr, "relay_spin"});
    v.push_back({"base_block", f.base.name + ", its units block", &f.base, "0", "relay"});
  }
  for (size_t i = 0; i < f.senders.size(); ++i)
    v.push_back({"senders" + std::to_string(f.sender_counts[i]), f.senders[i].name + ", units as by default",
                 &f.senders[i], nullptr, "relay_spin"});
  if (f.has_pvm) v.push_back({"pvm", "PVM 3.4, pvm_send/pvm_recv through pvmd", &f.pvm, nullptr, "relay"});
  return v;
}

void MeasureRoundTrips(const Config& c, const Field& f, int run, bench::Figures& fig,
                       RoundTripExtras* extras) {
  const auto contenders = RoundTripContenders(f);
  std::map<std::string, Sum> sums;
  std::vector<double> tcp;
  const int rounds = c.rounds / kTurns;
  for (int turn = 0; turn < kTurns; ++turn) {
    auto v = TcpRtt(rounds);
    tcp.insert(tcp.end(), v.begin(), v.end());
    sums["relay"].Add(bench::RelayRoundTrips(f.relay, rounds, 0));
    if (f.unit_spin > 0) sums["relay_spin"].Add(bench::RelayRoundTrips(f.relay, rounds, f.unit_spin));
    // Project names are short: at most 11 characters.
    for (size_t i = 0; i < contenders.size(); ++i) {
      const Contender& k = contenders[i];
      sums[k.key].Add(bench::RoundTrips(*k.hub, "rtt" + std::to_string(i), k.console, rounds, k.spin));
    }
    SilentPeers silent(c.qs_port);
    auto s = bench::RoundTrips(f.qs, "rtt_sil", false, rounds, nullptr).values;
    extras->silent.insert(extras->silent.end(), s.begin(), s.end());
  }
  extras->plain.insert(extras->plain.end(), sums["qs"].values.begin(), sums["qs"].values.end());
  fig.Set(run, "rtt.tcp", Median(tcp));
  for (const auto& [key, sum] : sums) Put(fig, run, "rtt." + key, sum, 1e4);
}

void PrintRoundTrips(const Config& c, const Field& f, const bench::Figures& fig,
                     const RoundTripExtras& extras) {
  std::printf(
      "\nround trip of a 16-byte packet, us (each run: median of %d in %d turns; %d runs: median\n"
      "[lowest-highest]); units and relay peers are processes; the units' default busy wait here: %d us\n",
      c.rounds, kTurns, fig.runs(), f.unit_spin);
  Heading("us", "CPU s / 10k");
  auto line = [&](const std::string& label, const std::string& key, const std::string& like) {
    const char* like_name = like == "relay" ? "relay, peers block" : "relay, peers spin";
    Line(fig, label, "rtt." + key, "%.1f", like.empty() ? "" : "rtt." + like, like_name, "%.2f");
  };
  Line(fig, "plain TCP ping-pong in one process", "rtt.tcp", "%.1f", "", "", "");
  line("minimal relay, peers block", "relay", "");
  if (f.unit_spin > 0) line("minimal relay, peers spin as the units do", "relay_spin", "");
  for (const Contender& k : RoundTripContenders(f))
    line(k.label, k.key, f.unit_spin > 0 || k.like == "relay" ? k.like : "relay");
  if (!c.pvm_skip.empty()) std::printf("  PVM 3.4: skipped (%s)\n", c.pvm_skip.c_str());
  std::printf(
      "\na peer silent mid-exchange (unit name, barrier list, console answer), the other\n"
      "pair's round trips in us: median / 99th percentile / slowest\n");
  for (const auto* v : {&extras.silent, &extras.plain})
    std::printf("  %-30s %8.1f / %8.1f / %8.1f\n",
                v == &extras.silent ? "while three peers are silent" : "without them", Median(*v),
                Percentile(*v, 0.99), Percentile(*v, 1.0));
  std::printf("  delay added at the 99th percentile %8.1f us\n",
              Percentile(extras.silent, 0.99) - Percentile(extras.plain, 0.99));
}

const int kPairs[] = {1, 4, 14};
const int kMembers[] = {4, 8, 29};

// Packets per second: each figure is the median of kTurns windows.
void MeasureThroughput(const Config& c, const Field& f, int run, bench::Figures& fig) {
  const double window = c.seconds / kTurns;
  const auto contenders = HubContenders(f);
  for (int n : kPairs) {
    std::map<std::string, Sum> sums;
    for (int turn = 0; turn < kTurns; ++turn)
      for (const Contender& k : contenders) sums[k.key].Add(bench::Stream(*k.hub, n, window, k.spin));
    for (const auto& [key, sum] : sums) {
      Put(fig, run, "tput" + std::to_string(n) + "." + key, sum, 1e4);
      if (sum.lost > 0)
        fig.Set(run, "tput" + std::to_string(n) + "." + key + ".lost", static_cast<double>(sum.lost));
    }
  }
}

void PrintThroughput(const Config& c, const Field& f, const bench::Figures& fig) {
  std::printf(
      "\npackets per second through the hub (16 bytes, window of 2 x 32, no console; each run: median\n"
      "of %d windows of %.1f s; %d runs: median [lowest-highest])\n",
      kTurns, c.seconds / kTurns, fig.runs());
  Heading("packets/s", "CPU s / 10k packets");
  for (int n : kPairs) {
    std::printf("  %d pair%s\n", n, n == 1 ? "" : "s");
    for (const Contender& k : HubContenders(f)) {
      const std::string key = "tput" + std::to_string(n) + "." + k.key;
      Line(fig, "  " + k.label, key, "%.0f", k.like.empty() ? "" : "tput" + std::to_string(n) + "." + k.like,
           k.like == "base_block" ? "baseline, units block" : "baseline", "%.2f");
      if (fig.Has(key + ".lost"))
        std::printf("    (%s packets not stored)\n", fig.Spread(key + ".lost", "%.0f").c_str());
    }
  }
}

// Barriers: each beside the blocking relay's round trip measured in the same turn.
void MeasureBarriers(const Config& c, const Field& f, int run, bench::Figures& fig) {
  auto contenders = HubContenders(f);
  if (f.has_pvm) contenders.push_back({"pvm", "PVM 3.4, pvm_barrier", &f.pvm, nullptr, ""});
  for (int n : kMembers) {
    std::map<std::string, Sum> sums;
    std::map<std::string, std::vector<double>> x_relay;
    for (int turn = 0; turn < kTurns; ++turn) {
      const double relay_now = bench::RelayRoundTrips(f.relay, 100, 0).Median();
      for (const Contender& k : contenders) {
        Sample s = bench::Barriers(*k.hub, n, c.barrier_reps, k.spin);
        x_relay[k.key].push_back(s.Median() / relay_now);
        sums[k.key].Add(s);
      }
    }
    for (const auto& [key, sum] : sums) {
      const std::string name = "bar" + std::to_string(n) + "." + key;
      Put(fig, run, name, sum, 1e3);
      fig.Set(run, name + ".xrelay", Median(x_relay[key]));
    }
  }
}

void PrintBarriers(const Config& c, const Field& f, const bench::Figures& fig) {
  std::printf(
      "\none barrier of all units (announce + arrive + release), us (each run: median of %d in a row\n"
      "in each of %d turns; %d runs: median [lowest-highest]); beside it the ratio to the blocking\n"
      "relay's round trip measured in the same turn\n",
      c.barrier_reps, kTurns, fig.runs());
  Heading("us", "CPU ms / barrier");
  auto contenders = HubContenders(f);
  if (f.has_pvm) contenders.push_back({"pvm", "PVM 3.4, pvm_barrier", &f.pvm, nullptr, ""});
  for (int n : kMembers) {
    std::printf("  %d units\n", n);
    for (const Contender& k : contenders) {
      const std::string key = "bar" + std::to_string(n) + "." + k.key;
      Line(fig, "  " + k.label, key, "%.1f", k.like.empty() ? "" : "bar" + std::to_string(n) + "." + k.like,
           k.like == "base_block" ? "baseline, units block" : "baseline", "%.3f",
           fig.Spread(key + ".xrelay", "%.2f") + " x relay");
    }
    if (!c.pvm_skip.empty()) std::printf("    PVM 3.4: skipped (%s)\n", c.pvm_skip.c_str());
  }
}

void Usage() {
  std::fprintf(
      stderr,
      "usage: zenthra-bench-queue --qs-port N --qs-pid PID --relay-port N --relay-pid PID\n"
      "           [--spin-port N --spin-pid PID] [--base-port N --base-pid PID --base-bin DIR\n"
      "           [--base-name NAME]] [--senders K:PORT:PID]... [--pvm PROGRAM:PVMD_PID | --pvm-skip WHY]\n"
      "           [--runs N] [--rounds N] [--seconds S] [--idle-seconds N] [--only GROUP,...]\n"
      "       zenthra-bench-queue --free-port\n"
      "Measures a running ztrqs and zenthra-bench-relay on loopback, side by side with a ztrqs\n"
      "started with --spin 50, a baseline build's ztrqs with its own units (DIR holds its\n"
      "zenthra-bench-unit), ztrqs started with --senders K, and PVM's daemon with the PVM contender;\n"
      "bench/run.sh starts them. Round trips, packets per second and barriers are measured --runs\n"
      "times (default 3). GROUP is one of idle (memory and idle CPU), rtt, deaf (a peer that reads\n"
      "nothing), tput, barrier, start.\n");
}

}  // namespace

int main(int argc, char** argv) {
  Config c;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--free-port") {
      int err = 0;
      int fd = platform::TcpListen(0, 1, nullptr, &err);
      std::printf("%u\n", platform::LocalPort(fd));
      platform::CloseSocket(fd);
      return 0;
    }
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    std::string v = argv[++i];
    auto port = [&] { return static_cast<uint16_t>(std::atoi(v.c_str())); };
    if (a == "--qs-port")
      c.qs_port = port();
    else if (a == "--qs-pid")
      c.qs_pid = std::atoi(v.c_str());
    else if (a == "--relay-port")
      c.relay_port = port();
    else if (a == "--relay-pid")
      c.relay_pid = std::atoi(v.c_str());
    else if (a == "--base-port")
      c.base_port = port();
    else if (a == "--base-pid")
      c.base_pid = std::atoi(v.c_str());
    else if (a == "--base-bin")
      c.base_bin = v;
    else if (a == "--base-name")
      c.base_name = v;
    else if (a == "--spin-port")
      c.spin_port = port();
    else if (a == "--spin-pid")
      c.spin_pid = std::atoi(v.c_str());
    else if (a == "--senders") {
      Config::Senders s{};
      if (std::sscanf(v.c_str(), "%d:%hu:%d", &s.k, &s.port, &s.pid) != 3) {
        Usage();
        return 2;
      }
      c.senders.push_back(s);
    } else if (a == "--pvm") {
      const size_t colon = v.rfind(':');
      if (colon == std::string::npos) {
        Usage();
        return 2;
      }
      c.pvm_program = v.substr(0, colon);
      c.pvm_pid = std::atoi(v.c_str() + colon + 1);
    } else if (a == "--pvm-skip")
      c.pvm_skip = v;
    else if (a == "--runs")
      c.runs = std::max(1, std::atoi(v.c_str()));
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
  if (c.qs_port == 0 || c.relay_port == 0 || c.qs_pid <= 0 || c.relay_pid <= 0) {
    Usage();
    return 2;
  }
  std::vector<uint16_t> ports{c.qs_port, c.base_port, c.spin_port};
  for (const auto& s : c.senders) ports.push_back(s.port);
  for (uint16_t port : ports) {
    if (port == 0) continue;
    int probe = bench::ConnectToServer(port, 10000);
    if (probe < 0) Die("no queue server on port " + std::to_string(port));
    platform::CloseSocket(probe);
  }
  const Field f = MakeField(c);

  // Memory first, while the server's peak is still its own start-up; then the idle figures.
  std::printf("measuring %s...\n",
              c.only.empty()
                  ? "memory, idle CPU, round trips, throughput, barriers, a peer that reads nothing, starts"
                  : c.only.c_str());
  std::fflush(stdout);
  Memory mem;
  double idle = 0, armed = 0;
  if (c.Wants("idle")) {
    mem = PeakMemory(c);
    idle = IdleCpu(c);
    armed = ArmedIdleCpu(c);
  }

  // Each run measures every contender of every group; the report gives the median of the runs and
  // their spread.
  bench::Figures fig;
  RoundTripExtras extras;
  for (int run = 0; run < c.runs; ++run) {
    if (c.Wants("rtt")) MeasureRoundTrips(c, f, run, fig, &extras);
    if (c.Wants("tput")) MeasureThroughput(c, f, run, fig);
    if (c.Wants("barrier")) MeasureBarriers(c, f, run, fig);
    std::printf("run %d of %d done (load %s)\n", run + 1, c.runs, bench::LoadAverage().c_str());
    std::fflush(stdout);
  }
  if (c.Wants("rtt")) PrintRoundTrips(c, f, fig, extras);
  if (c.Wants("tput")) PrintThroughput(c, f, fig);
  if (c.Wants("barrier")) PrintBarriers(c, f, fig);

  if (c.Wants("deaf")) {
    const DeafFigures d = DeafPeer(f.qs, 200);
    std::printf(
        "\na peer that sends requests without reading the answers, the other pair's round trips in us\n"
        "(%zu): median / 99th percentile / slowest (its longest gap)\n",
        d.rtt.size());
    std::printf("  %-30s %8.1f / %8.1f / %8.1f\n", "while it sends", Median(d.rtt), Percentile(d.rtt, 0.99),
                Percentile(d.rtt, 1.0));
    if (d.dropped_after_s >= 0)
      std::printf("  the peer was dropped after %.2f s\n", d.dropped_after_s);
    else
      std::printf("  the peer was NOT dropped\n");
  }
  if (c.Wants("start")) {
    std::printf("\nstart of 4 unit programs at once to the last registration (median of 10)\n");
    std::printf("  %10.1f us", StartTime(f.qs, 4, 10));
    if (f.has_base) std::printf("   %s %8.1f us", f.base.name.c_str(), StartTime(f.base, 4, 10));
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
