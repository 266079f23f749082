// Exchanges that take several messages, served without waiting for the peer: a peer that stays
// silent in the middle of one holds up nobody else and may still go on within the bound; messages
// that arrive together are served in order.
#include <cstring>
#include <vector>

#include "common/framing.h"
#include "testkit/free_port.h"
#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

enum class Pause { kUnitName, kBarrierList, kConsoleAnswer, kRefresh, kDefinitions };

struct Case {
  const char* what;
  Pause pause;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class SilentMidExchange : public QsTest, public ::testing::WithParamInterface<Case> {
 protected:
  // Project "work" with two connected units and no console: the pair that must keep trading.
  void SetUpPair() {
    Console c = Register("work", 2);
    a_ = Join("work", "u1", &c, &a_id_);
    b_ = Join("work", "u2", &c, &b_id_);
    ASSERT_TRUE(a_ && b_);
    c.peer->Close();
  }
  // One round trip of the pair: a packet from u1 to u2, acknowledged, and u2's request for it.
  void RoundTrip(int i) {
    ASSERT_TRUE(a_->Send(MSG_PACKET, a_id_, b_id_, &i, sizeof i));
    auto ack = a_->Recv();
    ASSERT_TRUE(ack && ack->header.code == MSG_ACK) << "round trip " << i;
    auto packet = Request(*b_, a_id_);
    ASSERT_TRUE(packet && packet->header.code == MSG_PACKET) << "round trip " << i;
    EXPECT_EQ(packet->PayloadAs<int>(), i);
  }

  std::unique_ptr<testkit::RawPeer> a_, b_;
  uint16_t a_id_ = 0, b_id_ = 0;
};

TEST_P(SilentMidExchange, HoldsUpNoOtherPairAndMayGoOnAfterwards) {
  Console slow = Register("slow", 1);
  std::unique_ptr<testkit::RawPeer> peer;
  uint16_t unit_id = 0;
  // Start the exchange and stop after the server's step.
  switch (GetParam().pause) {
    case Pause::kUnitName: {
      peer = Connect();
      peer->SendText(MSG_UNIT_REGISTER, 0, 0, "slow");
      auto proid = peer->Recv();
      ASSERT_TRUE(proid && proid->header.code == MSG_UNIT_PROID);
      break;
    }
    case Pause::kBarrierList: {
      peer = Join("slow", "u1", &slow, &unit_id);
      ASSERT_TRUE(peer);
      peer->SendText(MSG_BARRIER, unit_id, QS_ADDRESS, "B1");
      auto echo = peer->Recv();
      ASSERT_TRUE(echo && echo->header.code == MSG_BARRIER);
      break;
    }
    case Pause::kConsoleAnswer: {
      peer = Join("slow", "u1", &slow, &unit_id);
      ASSERT_TRUE(peer);
      peer->Send(MSG_UNIT_RUNNING, unit_id, QS_ADDRESS);
      ASSERT_TRUE(peer->Recv());
      auto state = slow.peer->Recv();  // not answered yet
      ASSERT_TRUE(state && state->header.code == MSG_UNIT_STATE);
      break;
    }
    case Pause::kRefresh: {
      peer = Connect();
      peer->SendText(MSG_UPDATE_REQUEST, 0, 0, "slow");
      auto count = peer->Recv();
      ASSERT_TRUE(count && count->header.code == MSG_UPDATE_REQUEST && count->header.len == 1);
      break;
    }
    case Pause::kDefinitions: {
      peer = Connect();
      auto def = ProjectDefinition(1, "slow2");
      peer->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), static_cast<uint16_t>(def.size()));
      auto accepted = peer->Recv();
      ASSERT_TRUE(accepted && accepted->header.code == MSG_PROJECT_ACCEPTED);
      break;
    }
  }

  SetUpPair();
  for (int i = 0; i < 20; ++i) RoundTrip(i);

  // The silent peer was not given up on meanwhile: its exchange goes on where it stopped.
  switch (GetParam().pause) {
    case Pause::kUnitName: {
      peer->SendText(MSG_UNIT_REGISTER, 0x0100, QS_ADDRESS, "u1");
      auto accepted = peer->Recv();
      ASSERT_TRUE(accepted);
      EXPECT_EQ(accepted->header.code, MSG_UNIT_ACCEPTED);
      break;
    }
    case Pause::kBarrierList: {
      const uint16_t all = 0;
      peer->Send(MSG_BARRIER, unit_id, QS_ADDRESS, &all, sizeof all);
      auto ack = peer->Recv();
      ASSERT_TRUE(ack);
      EXPECT_EQ(ack->header.code, MSG_ACK);
      break;
    }
    case Pause::kConsoleAnswer: {
      slow.peer->Send(MSG_ACK);
      peer->Send(MSG_UNIT_RUNNING, unit_id, QS_ADDRESS);
      ASSERT_TRUE(peer->Recv());
      auto state = slow.State();
      ASSERT_TRUE(state);
      EXPECT_EQ(state->state, UNIT_RUNNING);
      break;
    }
    case Pause::kRefresh: {
      peer->Send(MSG_ACK);
      auto record = peer->Recv();
      ASSERT_TRUE(record);
      EXPECT_EQ(record->header.code, MSG_UPDATE_REQUEST);
      EXPECT_EQ(record->header.len, kUnitDefinitionSize);
      break;
    }
    case Pause::kDefinitions: {
      peer->SendRecord(MSG_UNIT_DEFINITION, 0x0300, QS_ADDRESS, Unit("v1", 1));
      auto ack = peer->Recv();
      ASSERT_TRUE(ack);
      EXPECT_EQ(ack->header.code, MSG_ACK);
      EXPECT_EQ(AckValue(*ack), 0);
      break;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Exchanges, SilentMidExchange,
                         ::testing::Values(Case{"UnitName", Pause::kUnitName},
                                           Case{"BarrierList", Pause::kBarrierList},
                                           Case{"ConsoleAnswer", Pause::kConsoleAnswer},
                                           Case{"Refresh", Pause::kRefresh},
                                           Case{"Definitions", Pause::kDefinitions}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

using Together = QsTest;

std::vector<uint8_t> Joined(const std::vector<std::vector<uint8_t>>& messages) {
  std::vector<uint8_t> out;
  for (const auto& m : messages) out.insert(out.end(), m.begin(), m.end());
  return out;
}

TEST_F(Together, MessagesInOneSegmentAreServedInOrder) {
  // A whole registration in one write: the definition is taken as the exchange's next step.
  auto console = Connect();
  auto def = ProjectDefinition(1, "proj");
  UnitDefinition record = Unit("u1", 1);
  uint8_t rec[kUnitDefinitionSize];
  std::memcpy(rec, &record, sizeof rec);  // the record travels as it is laid out
  auto registration = Joined({EncodeMessage(MSG_PROJECT_DEFINITION, 0, 0, 0, def.data(), 16),
                              EncodeMessage(MSG_UNIT_DEFINITION, 0, 0x0100, QS_ADDRESS, rec, sizeof rec)});
  ASSERT_TRUE(console->SendRaw(registration.data(), registration.size()));
  auto accepted = console->Recv();
  ASSERT_TRUE(accepted && accepted->header.code == MSG_PROJECT_ACCEPTED);
  auto ack = console->Recv();
  ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  EXPECT_EQ(AckValue(*ack), 0);
  console->Close();

  // Three requests of a unit at once, answered one after the other.
  uint16_t id = 0;
  auto unit = Join("proj", "u1", nullptr, &id);
  ASSERT_TRUE(unit);
  auto requests = Joined({EncodeMessage(MSG_PACKET, 0, id, id, "x", 2),
                          EncodeMessage(MSG_SCREEN_TEXT, 0, id, QS_ADDRESS, "hi", 3),
                          EncodeMessage(MSG_PACKET_REQUEST, PKT_NOWAIT, id, QS_ADDRESS, nullptr, 0)});
  ASSERT_TRUE(unit->SendRaw(requests.data(), requests.size()));
  auto stored = unit->Recv();
  ASSERT_TRUE(stored && stored->header.code == MSG_ACK);
  EXPECT_EQ(AckValue(*stored), PKT_STORED);
  auto text = unit->Recv();
  ASSERT_TRUE(text && text->header.code == MSG_ACK);
  auto packet = unit->Recv();
  ASSERT_TRUE(packet && packet->header.code == MSG_PACKET);
  EXPECT_EQ(testkit::PayloadText(*packet), "x");
}

TEST(QuietTrace, LeavesOutTheLinesOfEveryMessageAndKeepsTheRest) {
  const uint16_t port = testkit::FreePort();
  testkit::Process qs(testkit::BinPath("ztrqs"), {"--port", std::to_string(port), "--quiet"});
  ASSERT_TRUE(qs.WaitFor("listen done.."));
  testkit::RawPeer console(port);
  auto def = ProjectDefinition(1, "proj");
  console.Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), static_cast<uint16_t>(def.size()));
  ASSERT_TRUE(console.Recv());
  console.SendRecord(MSG_UNIT_DEFINITION, 0x0100, QS_ADDRESS, Unit("u1", 1));
  ASSERT_TRUE(console.Recv());
  console.Send(MSG_REXEC_OK, 0x0100, QS_ADDRESS);
  ASSERT_TRUE(console.Recv());
  qs.Write("L");
  ASSERT_TRUE(qs.WaitFor("1 bad or unknown packets."));
  const std::string& out = qs.output();
  for (const char* kept : {"Accepted connection from 127.0.0.1", "Project:proj, units:1",
                           "??? Don't know what to do with this one. ???", "01 Projects:"})
    EXPECT_NE(out.find(kept), std::string::npos) << kept;
  for (const char* left_out : {"ReadyToRead->'", "HandlePacket(", "send() ", "recv() "})
    EXPECT_EQ(out.find(left_out), std::string::npos) << left_out;
  qs.Write("\x1b");
  EXPECT_EQ(qs.Wait(), 0);
}

TEST(BusyWait, TakesMicrosecondsFromZeroToTenThousandAndRefusesTheRest) {
  for (const char* bad : {"x", "-1", "10001", "", "5us"}) {
    testkit::Process qs(testkit::BinPath("ztrqs"), {"--port", "0", "--spin", bad});
    qs.Drain(3000);
    EXPECT_EQ(qs.Wait(), 2) << bad;
    EXPECT_NE(qs.output().find("is not a spin time (0-10000 microseconds)"), std::string::npos)
        << bad << ": " << qs.output();
  }
  testkit::Process help(testkit::BinPath("ztrqs"), {"--help"});
  help.Drain(3000);
  EXPECT_EQ(help.Wait(), 0);
  EXPECT_NE(help.output().find("--spin US"), std::string::npos);
  for (const char* good : {"0", "10000"}) {
    const uint16_t port = testkit::FreePort();
    testkit::Process qs(testkit::BinPath("ztrqs"), {"--port", std::to_string(port), "--spin", good});
    ASSERT_TRUE(qs.WaitFor("listen done..")) << good;
    testkit::RawPeer console(port);
    auto def = ProjectDefinition(1, "proj");
    console.Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), static_cast<uint16_t>(def.size()));
    auto accepted = console.Recv();
    ASSERT_TRUE(accepted) << good;
    EXPECT_EQ(accepted->header.code, MSG_PROJECT_ACCEPTED) << good;
    qs.Write("\x1b");
    EXPECT_EQ(qs.Wait(), 0) << good;
  }
}

}  // namespace
}  // namespace qstest
