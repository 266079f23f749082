// deadlock: each unit waits for a packet from the other before it sends its own, so neither ever
// can; the queue server names the two and the cycle between them. A run with --on-deadlock=stop ends
// there; without it the units wait until the run is ended.
#include <cstdlib>
#include <cstring>

#include "example_unit.h"

namespace {

constexpr char kUsage[] = "PEER_ID";

}  // namespace

int main(int argc, char** argv) {
  const int own = example::OwnCount(argc);
  auto unit = example::Register(argc, argv, "zenthra-deadlock", kUsage);
  if (!unit) return 1;
  zenthra::Status s = unit->ReportRunning();
  const int peer_id = own >= 2 ? std::atoi(argv[1]) : 0;
  if (s == zenthra::Status::kOk && (peer_id < 1 || peer_id > 255)) {
    unit->Print("bad PEER_ID\n");
    s = zenthra::Status::kBadArguments;
  }
  if (s == zenthra::Status::kOk) {
    const uint16_t peer = unit->AddressOf(static_cast<uint16_t>(peer_id));
    s = unit->Print("waiting for unit %d's packet before sending mine\n", peer_id);
    zenthra::Packet in;
    if (s == zenthra::Status::kOk) s = unit->Receive(peer, &in);
    const char hello[] = "hello";
    if (s == zenthra::Status::kOk) s = unit->Send(peer, hello, sizeof hello);
  }
  return unit->Finish(s);
}
