// pingpong: two units bounce a 16-byte packet back and forth; ping measures the round trips.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "example_unit.h"

namespace {

constexpr char kUsage[] = "ping PEER_ID ROUNDS | pong";

// The ball: 16 bytes on the wire.
struct Ball {
  uint32_t kind;  // kBall or kEnd
  uint32_t seq;
  uint64_t sent_ns;
};
static_assert(sizeof(Ball) == 16);
constexpr uint32_t kBall = 1, kEnd = 2;

uint64_t NowNs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::steady_clock::now().time_since_epoch())
                                   .count());
}

zenthra::Status Ping(zenthra::Unit& unit, uint16_t peer, int rounds) {
  using zenthra::Status;
  Status s = unit.Print("%d rounds with unit %04X\n", rounds, peer);
  std::vector<double> rtt_us;
  rtt_us.reserve(static_cast<size_t>(rounds));
  zenthra::Packet in;
  for (int i = 1; i <= rounds && s == Status::kOk; ++i) {
    Ball ball{kBall, static_cast<uint32_t>(i), NowNs()};
    zenthra::StoreResult why{};
    s = unit.Send(peer, &ball, sizeof ball, 0, &why);
    if (s == Status::kNotStored) {
      unit.Print("ball %d not stored: %s\n", i, zenthra::StoreResultText(why));
      return s;
    }
    if (s == Status::kOk) s = unit.Receive(peer, &in);
    if (s != Status::kOk) break;
    Ball back{};
    std::memcpy(&back, in.data, std::min<size_t>(in.len, sizeof back));
    if (in.len != sizeof back || back.kind != kBall || back.seq != ball.seq) {
      unit.Print("ball %d came back wrong (%u bytes, seq %u)\n", i, in.len, back.seq);
      return Status::kProtocolError;
    }
    rtt_us.push_back(static_cast<double>(NowNs() - back.sent_ns) / 1000.0);
  }
  if (s != Status::kOk) return s;
  Ball end{kEnd, 0, 0};
  if ((s = unit.Send(peer, &end, sizeof end)) != Status::kOk) return s;
  std::sort(rtt_us.begin(), rtt_us.end());
  double sum = 0;
  for (double v : rtt_us) sum += v;
  if (rtt_us.empty()) return unit.Print("no rounds\n");
  return unit.Print("%zu round trips, median %.1f us, mean %.1f us, min %.1f us, max %.1f us\n",
                    rtt_us.size(), rtt_us[rtt_us.size() / 2], sum / static_cast<double>(rtt_us.size()),
                    rtt_us.front(), rtt_us.back());
}

zenthra::Status Pong(zenthra::Unit& unit) {
  using zenthra::Status;
  Status s = unit.Print("waiting for balls\n");
  zenthra::Packet in;
  int returned = 0;
  while (s == Status::kOk) {
    if ((s = unit.Receive(zenthra::kAnySource, &in)) != Status::kOk) break;
    Ball ball{};
    std::memcpy(&ball, in.data, std::min<size_t>(in.len, sizeof ball));
    if (ball.kind == kEnd) return unit.Print("%d balls returned to %04X\n", returned, in.src);
    s = unit.Send(in.src, in.data, in.len);
    ++returned;
  }
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  int own = example::OwnCount(argc);
  bool ping = own >= 4 && std::strcmp(argv[1], "ping") == 0;
  bool pong = own >= 2 && std::strcmp(argv[1], "pong") == 0;
  if (!ping && !pong && !(argc > 1 && std::strcmp(argv[1], "--help") == 0)) {
    std::fprintf(stderr, "usage: zenthra-pingpong %s SERVER PORT PROJECT UNIT\n", kUsage);
    return 2;
  }
  auto unit = example::Register(argc, argv, "zenthra-pingpong", kUsage);
  if (!unit) return 1;
  zenthra::Status s = unit->ReportRunning();
  if (s == zenthra::Status::kOk) {
    if (ping) {
      int peer_id = std::atoi(argv[2]);
      int rounds = std::atoi(argv[3]);
      if (peer_id < 1 || peer_id > 255 || rounds < 1) {
        unit->Print("bad PEER_ID or ROUNDS\n");
        s = zenthra::Status::kBadArguments;
      } else {
        s = Ping(*unit, unit->AddressOf(static_cast<uint16_t>(peer_id)), rounds);
      }
    } else {
      s = Pong(*unit);
    }
  }
  return unit->Finish(s);
}
