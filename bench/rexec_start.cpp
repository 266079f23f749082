// Benchmark: the time from a start request sent to RUNHOSTSV until the started unit has registered
// at the queue server (the console's notification that it is STARTED), for one unit at a time and for
// twenty units started in a row. Everything runs on loopback with the programs of this build.
//
// zenthra-bench-rexec [--rounds N]   (N rounds of each scenario, default 30 and 5)
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/protocol.h"
#include "common/unit_definition.h"
#include "platform/own_program.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/raw_console.h"
#include "testkit/rexec_client.h"
#include "testkit/server_process.h"

using namespace common;

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWaitMs = 10000;
constexpr int kUnits = 20;

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Bench {
  uint16_t queue_port;
  uint16_t rexec_port;
  testkit::RawConsole* console;

  std::string Command(int unit) const {
    return "zenthra-hello 0 127.0.0.1 " + std::to_string(queue_port) + " rbench u" + std::to_string(unit);
  }

  // Starts the unit and announces it; the time from the request to its registration, or a negative
  // value on failure. *token gets the process token.
  double StartOne(int unit, uint32_t* token) {
    const auto t0 = Clock::now();
    auto t = testkit::RexecStart(rexec_port, Command(unit));
    if (!t || *t == 0) return -1;
    *token = *t;
    console->RexecTry(static_cast<uint16_t>(unit), *t);
    auto registered = console->WaitState(static_cast<uint16_t>(unit), UNIT_STARTED, t0, kWaitMs);
    return registered ? Ms(*registered - t0) : -1;
  }

  bool KillAll(const std::vector<std::pair<int, uint32_t>>& started) {
    const auto t0 = Clock::now();
    for (auto [unit, token] : started) {
      if (testkit::RexecKill(rexec_port, token) != 1u) return false;
    }
    for (auto [unit, token] : started) {
      if (!console->WaitState(static_cast<uint16_t>(unit), UNIT_GHOST, t0, kWaitMs)) return false;
    }
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  int single_rounds = 30, burst_rounds = 5;
  if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0) {
    single_rounds = burst_rounds = std::max(1, std::atoi(argv[2]));
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: zenthra-bench-rexec [--rounds N]\n");
    return 2;
  }
  // The programs of this build, found by bare name by the remote-execute server.
  std::string bin = testkit::BinPath("");
  if (std::getenv("ZENTHRA_BIN_DIR") == nullptr) {
    std::string dir = platform::OwnDirectory();
    dir.pop_back();
    setenv("ZENTHRA_BIN_DIR", dir.c_str(), 1);
    bin = dir + "/";
  }
  bin.pop_back();
  const char* path = std::getenv("PATH");
  setenv("PATH", (bin + ":" + (path != nullptr ? path : "/usr/bin:/bin")).c_str(), 1);
  unsetenv("ZENTHRA_REXEC_ALLOW");

  Bench bench{testkit::FreePort(), testkit::FreePort(), nullptr};
  // Both servers die with the bench, however it ends.
  const auto queue = std::make_unique<testkit::ServerProcess>(
      "/usr/bin/setpriv",
      std::vector<std::string>{"--pdeathsig", "KILL", testkit::BinPath("ztrqs"), "--port",
                               std::to_string(bench.queue_port)},
      bench.queue_port);
  if (!queue->ready()) {
    std::fprintf(stderr, "zenthra-bench-rexec: ztrqs did not start\n%s\n", queue->Tail().c_str());
    return 1;
  }
  testkit::Process rexec("/bin/sh", {"-c", "exec setpriv --pdeathsig KILL \"$0\" -go \"$1\" >/dev/null 2>&1",
                                     testkit::BinPath("RUNHOSTSV"), std::to_string(bench.rexec_port)});

  std::vector<testkit::RawConsole::UnitEntry> units;
  for (int i = 1; i <= kUnits; ++i) units.push_back({"u" + std::to_string(i), static_cast<uint16_t>(i)});
  std::unique_ptr<testkit::RawConsole> console;
  for (int i = 0; i < 200 && !(console && console->registered()); ++i) {
    if (i > 0) std::this_thread::sleep_for(std::chrono::milliseconds(25));
    console = std::make_unique<testkit::RawConsole>(bench.queue_port, "rbench", units);
  }
  if (!console->registered()) {
    std::fprintf(stderr, "zenthra-bench-rexec: cannot register with ztrqs\n");
    return 1;
  }
  bench.console = console.get();
  // The remote-execute server is up once it answers a request.
  for (int i = 0; i < 200 && !testkit::RexecKill(bench.rexec_port, 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));

  std::vector<double> single;
  for (int round = 0; round < single_rounds; ++round) {
    uint32_t token = 0;
    double ms = bench.StartOne(1, &token);
    if (ms < 0 || !bench.KillAll({{1, token}})) {
      std::fprintf(stderr, "zenthra-bench-rexec: start %d failed\n", round + 1);
      return 1;
    }
    single.push_back(ms);
  }

  std::vector<double> each, whole;
  for (int round = 0; round < burst_rounds; ++round) {
    std::vector<std::pair<int, uint32_t>> started;
    const auto t0 = Clock::now();
    Clock::time_point last = t0;
    for (int unit = 1; unit <= kUnits; ++unit) {
      const auto s0 = Clock::now();
      auto token = testkit::RexecStart(bench.rexec_port, bench.Command(unit));
      if (!token || *token == 0) {
        std::fprintf(stderr, "zenthra-bench-rexec: start of u%d failed\n", unit);
        return 1;
      }
      console->RexecTry(static_cast<uint16_t>(unit), *token);
      started.emplace_back(unit, *token);
      auto registered = console->WaitState(static_cast<uint16_t>(unit), UNIT_STARTED, s0, kWaitMs);
      if (!registered) {
        std::fprintf(stderr, "zenthra-bench-rexec: u%d did not register\n", unit);
        return 1;
      }
      each.push_back(Ms(*registered - s0));
      last = std::max(last, *registered);
    }
    whole.push_back(Ms(last - t0));
    if (!bench.KillAll(started)) {
      std::fprintf(stderr, "zenthra-bench-rexec: kill failed\n");
      return 1;
    }
  }

  // The last units are reaped by the server before it is ended.
  testkit::WaitNoChildren(rexec.pid());
  std::printf("rexec start to registration, 1 unit:          median %.2f ms (%d starts)\n", Median(single),
              single_rounds);
  std::printf("rexec start to registration, 20 in a row:     median %.2f ms per unit (%zu starts)\n",
              Median(each), each.size());
  std::printf("rexec 20 units in a row, first request to last registration: median %.2f ms (%d rounds)\n",
              Median(whole), burst_rounds);
  return 0;
}
