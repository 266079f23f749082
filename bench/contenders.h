// The contenders of the queue-server bench and what is measured of each: round trips, packets per
// second and barriers, each with the processor time that every process taking part used (the
// server's threads and children through /proc, the units' through their exit status), so that
// contenders that spin and contenders that block are compared at their cost too.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

// A server that units talk through, with the unit program of the same build: a ztrqs (this build's
// or a baseline's), the minimal relay, or PVM's daemon with the PVM contender program.
struct Hub {
  std::string name;  // for messages
  uint16_t port = 0;
  pid_t pid = 0;
  std::string unit_program;
  bool pvm = false;
};

// One measurement: its values (microseconds, or packets per second), the processor seconds used by
// every process in it, and the number of events (round trips, packets, barriers) they were used for.
struct Sample {
  std::vector<double> values;
  double cpu_seconds = 0;
  double events = 0;
  long lost = 0;  // packets the server did not store
  double Median() const;
  // Processor seconds per n events.
  double CpuPer(double n) const { return events > 0 ? cpu_seconds / events * n : 0; }
};

// The units' busy wait: nullptr leaves the environment as it is (the library's default), "0" turns
// it off, for the units started during the call.
using UnitSpin = const char*;

// Round trips of a 16-byte packet between two units (rounds after 100 not counted).
Sample RoundTrips(const Hub& hub, const std::string& project, bool console_attached, int rounds,
                  UnitSpin spin);
// The same between two framed peers through the relay; spin_us: their busy wait (0: they block).
Sample RelayRoundTrips(const Hub& relay, int rounds, int spin_us);
// pairs senders stream 16-byte packets to their receivers for `seconds`; one value, packets/s.
Sample Stream(const Hub& hub, int pairs, double seconds, UnitSpin spin);
// n units pass reps barriers of all in a row (after one not counted); values: unit 1's times.
Sample Barriers(const Hub& hub, int n, int reps, UnitSpin spin);

[[noreturn]] void Die(const std::string& what);

}  // namespace bench
