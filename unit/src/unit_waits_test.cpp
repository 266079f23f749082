// The unit library's waits against the real queue server: whether they sleep at once or look for
// the message first changes when a unit sleeps, never what it receives or when a barrier lets it go.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/spin_wait.h"
#include "testkit/raw_console.h"
#include "testkit/server_process.h"
#include "unit/src/scoped_env.h"
#include "unit/src/wait_spin.h"
#include "zenthra/unit.h"

namespace {

using zenthra::Status;

constexpr int kUnits = 4;
constexpr int kRounds = 40;

// Unit id of a project of four passes kRounds barriers of all units; after each it sends to the
// next unit of a ring and receives from the one before, which has often not sent yet (a parked
// receive). What went wrong, or "".
std::string Ring(uint16_t port, const std::string& project, int id, int spin_option, int* spin_us) {
  zenthra::UnitArgs args{"127.0.0.1", port, project, "u" + std::to_string(id), 1};
  zenthra::Options options;
  options.spin_us = spin_option;
  std::unique_ptr<zenthra::Unit> unit;
  Status s = zenthra::Unit::Register(args, &unit, options);
  if (s != Status::kOk) return "register: " + std::string(zenthra::StatusText(s));
  *spin_us = unit->spin_us();
  const int prev = (id + kUnits - 2) % kUnits + 1;
  const uint16_t next_address = unit->AddressOf(static_cast<uint16_t>(id % kUnits + 1));
  const uint16_t prev_address = unit->AddressOf(static_cast<uint16_t>(prev));
  for (int r = 0; r < kRounds; ++r) {
    const std::string at = "round " + std::to_string(r) + ": ";
    if ((s = unit->Barrier("ring")) != Status::kOk) return at + "barrier: " + zenthra::StatusText(s);
    const int32_t out = r * 10 + id;
    if ((s = unit->Send(next_address, &out, sizeof out)) != Status::kOk)
      return at + "send: " + zenthra::StatusText(s);
    zenthra::Packet p;
    if ((s = unit->Receive(prev_address, &p)) != Status::kOk)
      return at + "receive: " + zenthra::StatusText(s);
    int32_t in = 0;
    std::memcpy(&in, p.data, sizeof in);
    if (p.len != sizeof in || in != r * 10 + prev || p.src != prev_address)
      return at + "received " + std::to_string(in) + " from " + std::to_string(p.src);
  }
  return "";
}

// The looks ignore the machine's load for one test, whatever way it ends.
class IgnoreLoad {
 public:
  IgnoreLoad() { zenthra::waits::IgnoreLoadForTesting(true); }
  ~IgnoreLoad() { zenthra::waits::IgnoreLoadForTesting(false); }
  IgnoreLoad(const IgnoreLoad&) = delete;
  IgnoreLoad& operator=(const IgnoreLoad&) = delete;
};

TEST(UnitWaits, BarriersAndReceivesThroughTheHubAreTheSameWithAndWithoutLooks) {
  auto server = testkit::StartQueueServer();
  ASSERT_TRUE(server->ready()) << server->Tail();
  // A crowded machine turns the looks off; here they must be taken wherever the test runs.
  IgnoreLoad ignore_load;
  struct Case {
    const char* env;  // ZENTHRA_UNIT_SPIN_US
    int option;       // Options::spin_us
  };
  // The longest look, so that the parked waits' looks find their message however slow the machine.
  const Case cases[] = {{"0", -1}, {nullptr, platform::kMaxSpinUs}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.env != nullptr ? "ZENTHRA_UNIT_SPIN_US=0" : "looks of 10 ms");
    unittest::ScopedEnv env("ZENTHRA_UNIT_SPIN_US", c.env);
    const std::string project = "waits" + std::to_string(n++);
    testkit::RawConsole console(server->port(), project, {{"u1", 1}, {"u2", 2}, {"u3", 3}, {"u4", 4}});
    ASSERT_TRUE(console.registered()) << server->Tail();
    const long parked_before = zenthra::waits::found().parked;
    const long replies_before = zenthra::waits::found().replies;
    std::vector<std::string> errors(kUnits);
    std::vector<int> spins(kUnits, -1);
    std::vector<std::thread> units;
    for (int id = 1; id <= kUnits; ++id)
      units.emplace_back(
          [&, id] { errors[id - 1] = Ring(server->port(), project, id, c.option, &spins[id - 1]); });
    for (auto& t : units) t.join();
    for (int id = 1; id <= kUnits; ++id) EXPECT_EQ(errors[id - 1], "") << "unit " << id;
    const long parked = zenthra::waits::found().parked - parked_before;
    const long replies = zenthra::waits::found().replies - replies_before;
    if (c.option > 0) {
      EXPECT_EQ(spins, std::vector<int>(kUnits, platform::kMaxSpinUs));
      EXPECT_GT(parked, 0) << "no parked wait (barrier release or packet) was found by a look";
      EXPECT_GT(replies, 0);
    } else {
      EXPECT_EQ(spins, std::vector<int>(kUnits, 0));
      EXPECT_EQ(parked, 0);
      EXPECT_EQ(replies, 0);
    }
  }
  if (HasFailure()) std::fprintf(stderr, "%s\n", server->Tail().c_str());
}

}  // namespace
