// zenthra-bench-unit: one unit of a queue-server benchmark, run as its own process as users run
// their units, with the unit library. zenthra-bench-queue starts it and reads what it prints.
//   zenthra-bench-unit ping    PORT PROJECT ROUNDS          u1: round trips with u2, one line per
//                                                           round trip in microseconds
//   zenthra-bench-unit echo    PORT PROJECT                 u2: sends every packet back, to the end
//   zenthra-bench-unit send    PORT PROJECT ID PEER START_NS MS   streams for MS milliseconds,
//                                                           prints how many were not stored
//   zenthra-bench-unit recv    PORT PROJECT ID PEER         prints "COUNT END_NS"
//   zenthra-bench-unit barrier PORT PROJECT ID REPS         REPS + 1 barriers of all units; ID 1
//                                                           prints one line per barrier after the first
//   zenthra-bench-unit start   PORT PROJECT ID              registers, prints the time it was accepted
//   zenthra-bench-unit relay-ping PORT - SPIN_US ROUNDS     round trips through the minimal relay,
//                                                           one line per round trip in microseconds
//   zenthra-bench-unit relay-echo PORT - SPIN_US            the relay's other peer
#include <arpa/inet.h>
#include <zenthra/unit.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "bench/bench_console.h"
#include "bench/framed_peer.h"
#include "platform/net.h"

namespace {

using zenthra::Status;

// The 16-byte packet of every round trip and stream.
struct Payload {
  uint32_t kind;  // kData, kCredit or kEnd
  uint32_t seq;
  int64_t sent_ns;
};
static_assert(sizeof(Payload) == 16);
constexpr uint32_t kData = 1, kCredit = 2, kEnd = 3;
constexpr int kBatch = 32;  // packets between two credits; at most two batches are unacknowledged

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "zenthra-bench-unit: %s\n", what.c_str());
  std::exit(1);
}

std::unique_ptr<zenthra::Unit> Join(uint16_t port, const std::string& project, int id) {
  zenthra::UnitArgs args{"127.0.0.1", port, project, "u" + std::to_string(id), 1};
  std::unique_ptr<zenthra::Unit> unit;
  Status s = zenthra::Unit::Register(args, &unit);
  if (s != Status::kOk) Die("unit " + args.unit + " of " + project + ": " + zenthra::StatusText(s));
  return unit;
}

uint16_t Peer(const zenthra::Unit& unit, int id) {
  return static_cast<uint16_t>((unit.address() & 0xFF00) + id);
}

int Ping(zenthra::Unit& a, int rounds) {
  const uint16_t b = Peer(a, 2);
  zenthra::Packet p;
  const int warmup = 100;
  for (int i = 0; i < warmup + rounds; ++i) {
    Payload out{kData, static_cast<uint32_t>(i), bench::NowNs()};
    if (a.Send(b, &out, sizeof out) != Status::kOk || a.Receive(b, &p) != Status::kOk)
      Die("hub round trip failed");
    if (i >= warmup) std::printf("%.1f\n", static_cast<double>(bench::NowNs() - out.sent_ns) / 1000.0);
  }
  Payload end{kEnd, 0, 0};
  a.Send(b, &end, sizeof end);
  return 0;
}

int Echo(zenthra::Unit& b) {
  const uint16_t a = Peer(b, 1);
  zenthra::Packet p;
  for (;;) {
    if (b.Receive(a, &p) != Status::kOk) return 1;
    Payload in;
    std::memcpy(&in, p.data, sizeof in);
    if (in.kind == kEnd) return 0;
    if (b.Send(a, p.data, p.len) != Status::kOk) return 1;
  }
}

void WaitUntil(int64_t start_ns) {
  while (bench::NowNs() < start_ns) std::this_thread::sleep_for(std::chrono::microseconds(200));
}

int Sender(zenthra::Unit& u, uint16_t to, int64_t start_ns, double seconds) {
  WaitUntil(start_ns);
  const int64_t stop = start_ns + static_cast<int64_t>(seconds * 1e9);
  zenthra::Packet p;
  int outstanding = 0;
  uint32_t seq = 0;
  long lost = 0;
  while (bench::NowNs() < stop) {
    for (int k = 0; k < kBatch; ++k) {
      Payload out{kData, ++seq, 0};
      Status s = u.Send(to, &out, sizeof out);
      if (s == Status::kNotStored) ++lost;
      if (s != Status::kOk && s != Status::kNotStored) Die("send failed");
    }
    if (++outstanding >= 2) {
      if (u.Receive(to, &p) != Status::kOk) Die("credit failed");
      --outstanding;
    }
  }
  Payload end{kEnd, 0, 0};
  u.Send(to, &end, sizeof end);
  while (outstanding-- > 0 && u.Receive(to, &p) == Status::kOk) {
  }
  std::printf("%ld\n", lost);
  return 0;
}

int Receiver(zenthra::Unit& u, uint16_t from) {
  zenthra::Packet p;
  long got = 0;
  for (;;) {
    if (u.Receive(from, &p) != Status::kOk) Die("receive failed");
    Payload in;
    std::memcpy(&in, p.data, sizeof in);
    if (in.kind == kEnd) break;
    if (++got % kBatch == 0) {
      Payload credit{kCredit, 0, 0};
      u.Send(from, &credit, sizeof credit);
    }
  }
  std::printf("%ld %lld\n", got, static_cast<long long>(bench::NowNs()));
  return 0;
}

int Barriers(zenthra::Unit& u, int id, int reps) {
  for (int r = 0; r <= reps; ++r) {
    const int64_t t0 = bench::NowNs();
    if (u.Barrier("b") != Status::kOk) Die("barrier failed");
    if (id == 1 && r > 0) std::printf("%.1f\n", static_cast<double>(bench::NowNs() - t0) / 1000.0);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) Die("usage: see the head of bench/bench_unit.cpp");
  const std::string role = argv[1];
  const auto port = static_cast<uint16_t>(std::atoi(argv[2]));
  const std::string project = argv[3];
  auto arg = [&](int i) {
    if (i >= argc) Die("missing argument for " + role);
    return std::atoll(argv[i]);
  };
  int rc = 0;
  if (role == "ping") {
    auto u = Join(port, project, 1);
    rc = Ping(*u, static_cast<int>(arg(4)));
  } else if (role == "echo") {
    auto u = Join(port, project, 2);
    rc = Echo(*u);
  } else if (role == "send") {
    const int64_t start_ns = arg(6);
    const double seconds = static_cast<double>(arg(7)) / 1000.0;  // given in milliseconds
    auto u = Join(port, project, static_cast<int>(arg(4)));
    rc = Sender(*u, Peer(*u, static_cast<int>(arg(5))), start_ns, seconds);
  } else if (role == "recv") {
    auto u = Join(port, project, static_cast<int>(arg(4)));
    rc = Receiver(*u, Peer(*u, static_cast<int>(arg(5))));
  } else if (role == "barrier") {
    const int id = static_cast<int>(arg(4));
    auto u = Join(port, project, id);
    rc = Barriers(*u, id, static_cast<int>(arg(5)));
  } else if (role == "relay-ping" || role == "relay-echo") {
    int err = 0;
    in_addr loopback{htonl(INADDR_LOOPBACK)};
    int fd = platform::TcpConnect(loopback, port, 3000, &err);
    if (fd < 0) Die("cannot connect to the relay");
    const int spin_us = static_cast<int>(arg(4));
    if (role == "relay-echo") {
      rc = bench::FramedEcho(fd, spin_us) ? 0 : 1;
    } else {
      for (double us : bench::FramedPing(fd, static_cast<int>(arg(5)), spin_us)) std::printf("%.1f\n", us);
    }
    platform::CloseSocket(fd);
  } else if (role == "start") {
    auto u = Join(port, project, static_cast<int>(arg(4)));
    std::printf("%lld\n", static_cast<long long>(bench::NowNs()));
  } else {
    Die("unknown role " + role);
  }
  std::fflush(stdout);
  return rc;
}
