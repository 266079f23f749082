#include "bench/contenders.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "bench/bench_console.h"
#include "bench/bench_process.h"
#include "bench/cpu_time.h"
#include "bench/figures.h"

namespace bench {

void Die(const std::string& what) {
  std::fprintf(stderr, "zenthra-bench-queue: %s\n", what.c_str());
  std::exit(1);
}

double Sample::Median() const {
  return bench::Median(values);
}

namespace {

// The unit library's busy wait for the unit processes started while it lives (they inherit the
// environment), put back as it was afterwards.
class SpinEnv {
 public:
  explicit SpinEnv(UnitSpin us) : set_(us != nullptr) {
    if (!set_) return;
    const char* before = std::getenv(kVariable);
    had_ = before != nullptr;
    if (had_) before_ = before;
    setenv(kVariable, us, 1);
  }
  ~SpinEnv() {
    if (!set_) return;
    if (had_)
      setenv(kVariable, before_.c_str(), 1);
    else
      unsetenv(kVariable);
  }
  SpinEnv(const SpinEnv&) = delete;
  SpinEnv& operator=(const SpinEnv&) = delete;

 private:
  static constexpr const char* kVariable = "ZENTHRA_UNIT_SPIN_US";
  bool set_;
  bool had_ = false;
  std::string before_;
};

// The processes of one measurement and the server they talk through: their processor time is the
// server's growth while they ran plus what each used.
class Run {
 public:
  explicit Run(const Hub& hub) : hub_(hub), server_before_(ServerCpuSeconds(hub.pid)) {}
  UnitProcess& Start(const std::vector<std::string>& args) {
    units_.push_back(std::make_unique<UnitProcess>(hub_.unit_program, args));
    return *units_.back();
  }
  std::string Finish(UnitProcess& p, const std::string& what) {
    std::string out;
    if (!p.Finish(&out)) Die(what + " through " + hub_.name + " failed");
    units_cpu_ += p.cpu_seconds();
    return out;
  }
  // After every unit finished.
  double CpuSeconds() const { return ServerCpuSeconds(hub_.pid) - server_before_ + units_cpu_; }

 private:
  const Hub& hub_;
  double server_before_;
  double units_cpu_ = 0;
  std::vector<std::unique_ptr<UnitProcess>> units_;
};

int pvm_groups = 0;

std::string PvmGroup(const char* kind) {
  return std::string("zb") + kind + std::to_string(++pvm_groups);
}

// Round trips through a ztrqs or PVM; the processor seconds of the whole measurement.
Sample RoundTripsOnce(const Hub& hub, const std::string& project, bool console_attached, int rounds,
                      UnitSpin spin) {
  SpinEnv env(spin);
  Sample s;
  if (hub.pvm) {
    Run run(hub);
    const std::string group = PvmGroup("rtt");
    UnitProcess& echo = run.Start({"echo", group});
    UnitProcess& ping = run.Start({"ping", group, std::to_string(rounds)});
    s.values = Numbers(run.Finish(ping, "round trip"));
    run.Finish(echo, "echo");
    s.cpu_seconds = run.CpuSeconds();
  } else {
    Console console(hub.port, project);
    if (!console.Register(2)) Die("cannot register " + project + " with " + hub.name);
    if (!console_attached) console.Detach();
    Run run(hub);
    const std::string port = std::to_string(hub.port);
    UnitProcess& echo = run.Start({"echo", port, project});
    UnitProcess& ping = run.Start({"ping", port, project, std::to_string(rounds)});
    s.values = Numbers(run.Finish(ping, "round trip"));
    run.Finish(echo, "echo");
    s.cpu_seconds = run.CpuSeconds();
    if (!console.Unregister()) Die("cannot unregister " + project + " from " + hub.name);
  }
  s.events = static_cast<double>(s.values.size());
  return s;
}

}  // namespace

// Each measurement that starts processes runs once more without its counted part, and the CPU
// figure is the difference: the processes' start, registration and end are the same for every
// contender but would weigh on short measurements.
Sample RoundTrips(const Hub& hub, const std::string& project, bool console_attached, int rounds,
                  UnitSpin spin) {
  Sample s = RoundTripsOnce(hub, project, console_attached, rounds, spin);
  const Sample empty = RoundTripsOnce(hub, project, console_attached, 1, spin);
  s.cpu_seconds = std::max(0.0, s.cpu_seconds - empty.cpu_seconds);
  s.events -= 1;
  return s;
}

Sample RelayRoundTrips(const Hub& relay, int rounds, int spin_us) {
  auto once = [&](int n) {
    Run run(relay);
    const std::string port = std::to_string(relay.port), spin = std::to_string(spin_us);
    UnitProcess& echo = run.Start({"relay-echo", port, "-", spin});
    UnitProcess& ping = run.Start({"relay-ping", port, "-", spin, std::to_string(n)});
    Sample s;
    s.values = Numbers(run.Finish(ping, "relay round trip"));
    run.Finish(echo, "relay echo");
    s.cpu_seconds = run.CpuSeconds();
    s.events = static_cast<double>(s.values.size());
    return s;
  };
  Sample s = once(rounds);
  const Sample empty = once(1);
  s.cpu_seconds = std::max(0.0, s.cpu_seconds - empty.cpu_seconds);
  s.events -= 1;
  return s;
}

// Each pair streams 16-byte packets from sender to receiver with a credit window (batches of 32, at
// most two batches unacknowledged), so the receiver's store never overflows.
Sample Stream(const Hub& hub, int pairs, double seconds, UnitSpin spin) {
  SpinEnv env(spin);
  const std::string project = "tput" + std::to_string(pairs);
  Console console(hub.port, project);
  if (!console.Register(2 * pairs)) Die("cannot register " + project + " with " + hub.name);
  console.Detach();
  const int64_t start = NowNs() + 300000000LL + 20000000LL * pairs;
  const std::string ms = std::to_string(static_cast<long>(seconds * 1000)), port = std::to_string(hub.port);
  Run run(hub);
  std::vector<UnitProcess*> receivers, senders;
  for (int i = 0; i < pairs; ++i) {
    const std::string sender = std::to_string(2 * i + 1), receiver = std::to_string(2 * i + 2);
    receivers.push_back(&run.Start({"recv", port, project, receiver, sender}));
    senders.push_back(&run.Start({"send", port, project, sender, receiver, std::to_string(start), ms}));
  }
  Sample s;
  long received = 0;
  double last_end = 0;
  for (UnitProcess* r : receivers) {
    auto v = Numbers(run.Finish(*r, "receiver"));
    if (v.size() != 2) Die("a receiver printed no count");
    received += static_cast<long>(v[0]);
    last_end = std::max(last_end, v[1]);
  }
  for (UnitProcess* p : senders) {
    auto v = Numbers(run.Finish(*p, "sender"));
    if (!v.empty()) s.lost += static_cast<long>(v[0]);
  }
  // The processes wait for the common start; that wait sleeps and costs next to nothing.
  s.cpu_seconds = run.CpuSeconds();
  s.events = static_cast<double>(received);
  if (!console.Unregister()) Die("cannot unregister " + project + " from " + hub.name);
  s.values.push_back(static_cast<double>(received) / ((last_end - static_cast<double>(start)) / 1e9));
  return s;
}

namespace {

Sample BarriersOnce(const Hub& hub, int n, int reps, UnitSpin spin) {
  SpinEnv env(spin);
  Sample s;
  if (hub.pvm) {
    Run run(hub);
    const std::string group = PvmGroup("bar");
    std::vector<UnitProcess*> members;
    for (int id = 1; id <= n; ++id)
      members.push_back(&run.Start({"barrier", group, std::to_string(n), std::to_string(reps)}));
    // The group's instance 0 prints, whichever process that is.
    for (UnitProcess* m : members) {
      auto v = Numbers(run.Finish(*m, "barrier member"));
      s.values.insert(s.values.end(), v.begin(), v.end());
    }
    s.cpu_seconds = run.CpuSeconds();
  } else {
    const std::string project = "bar" + std::to_string(n), port = std::to_string(hub.port);
    Console console(hub.port, project);
    if (!console.Register(n)) Die("cannot register " + project + " with " + hub.name);
    console.Detach();
    Run run(hub);
    std::vector<UnitProcess*> members;
    for (int id = 1; id <= n; ++id)
      members.push_back(&run.Start({"barrier", port, project, std::to_string(id), std::to_string(reps)}));
    for (int id = 1; id <= n; ++id) {
      std::string out = run.Finish(*members[id - 1], "barrier member");
      if (id == 1) s.values = Numbers(out);
    }
    s.cpu_seconds = run.CpuSeconds();
    if (!console.Unregister()) Die("cannot unregister " + project + " from " + hub.name);
  }
  s.events = reps;
  return s;
}

}  // namespace

Sample Barriers(const Hub& hub, int n, int reps, UnitSpin spin) {
  Sample s = BarriersOnce(hub, n, reps, spin);
  const Sample empty = BarriersOnce(hub, n, 0, spin);
  s.cpu_seconds = std::max(0.0, s.cpu_seconds - empty.cpu_seconds);
  return s;
}

}  // namespace bench
