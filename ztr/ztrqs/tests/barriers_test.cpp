// Barriers: announcement with all units or a list, joining, arrival and release, leaving, table full.
#include <vector>

#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

class Barriers : public QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    Console c = Register("proj", 3);  // its console leaves; the project stays
    c.peer->Close();
    ASSERT_TRUE(Saw("CloseConnection()"));
    for (int i = 1; i <= 3; ++i) {
      units_.push_back(Join("proj", "u" + std::to_string(i)));
      ASSERT_TRUE(units_.back());
    }
  }
  // The two-step announcement; returns the final answer's code.
  uint16_t Announce(testkit::RawPeer& unit, const std::string& name, std::vector<uint16_t> members) {
    unit.SendText(MSG_BARRIER, 0, QS_ADDRESS, name);
    auto echo = unit.Recv();
    EXPECT_TRUE(echo && echo->header.code == MSG_BARRIER && echo->header.len == 0);
    std::vector<uint16_t> list{static_cast<uint16_t>(members.size())};
    list.insert(list.end(), members.begin(), members.end());
    unit.Send(MSG_ACK, 0, QS_ADDRESS, list.data(), static_cast<uint16_t>(list.size() * 2));
    auto answer = unit.Recv();
    return answer ? answer->header.code : 0xFFFF;
  }
  void Arrive(testkit::RawPeer& unit) {
    unit.Send(MSG_UNIT_AT_BARRIER);
    auto wait = unit.Recv();
    ASSERT_TRUE(wait && wait->header.code == MSG_WAIT);
    unit.Send(MSG_ACK);
  }
  bool Released(testkit::RawPeer& unit, int timeout_ms = 1000) {
    auto m = unit.Recv(timeout_ms);
    return m && m->header.code == MSG_RUN;
  }
  std::string Listing() { return KeysUntil("L", "bad or unknown packets."); }

  std::vector<std::unique_ptr<testkit::RawPeer>> units_;
};

TEST_F(Barriers, CountZeroMeansEveryUnitAndReleasesWhenAllHaveArrived) {
  EXPECT_EQ(Announce(*units_[0], "B1", {}), MSG_ACK);
  EXPECT_TRUE(Saw("Barrier B1send() 0016 bytes OK."));
  EXPECT_TRUE(Saw("0 units"));
  std::string listing = Listing();
  EXPECT_NE(
      listing.find("01 Barriers:\nPROID  BID   NAME______ UIDs\n0100   0001  B1         001 002 003 \n"),
      std::string::npos)
      << listing;
  EXPECT_EQ(Announce(*units_[1], "B1", {}), MSG_ACK);
  EXPECT_EQ(Announce(*units_[2], "B1", {}), MSG_ACK);
  Arrive(*units_[0]);
  Arrive(*units_[1]);
  EXPECT_FALSE(Released(*units_[0], 300));
  Arrive(*units_[2]);
  for (auto& u : units_) EXPECT_TRUE(Released(*u));
  EXPECT_NE(Listing().find("00 Barriers:\n03 Connections:"), std::string::npos);
}

TEST_F(Barriers, ArrivalWithoutAnnouncementIsNotCounted) {
  EXPECT_EQ(Announce(*units_[0], "B1", {1, 2}), MSG_ACK);
  Arrive(*units_[1]);  // u2 never announced B1, so its BID is 0
  Arrive(*units_[0]);
  EXPECT_FALSE(Released(*units_[0], 300));
  EXPECT_FALSE(Released(*units_[1], 10));
}

TEST_F(Barriers, LaterMembersJoinWithoutChangingTheList) {
  EXPECT_EQ(Announce(*units_[0], "B1", {1, 2}), MSG_ACK);
  EXPECT_EQ(Announce(*units_[1], "B1", {1, 2, 3}), MSG_ACK);
  std::string listing = Listing();
  EXPECT_NE(listing.find("0100   0001  B1         001 002 \n"), std::string::npos) << listing;
  EXPECT_NE(listing.find("u1           B 104 STARTED"), std::string::npos) << listing;  // members are marked
  Arrive(*units_[0]);
  Arrive(*units_[1]);
  EXPECT_TRUE(Released(*units_[0]));
  EXPECT_TRUE(Released(*units_[1]));
}

TEST_F(Barriers, LeavingLowersTheCountAndTheLastOneFreesIt) {
  EXPECT_EQ(Announce(*units_[0], "B1", {1, 2, 3}), MSG_ACK);
  EXPECT_EQ(Announce(*units_[1], "B1", {}), MSG_ACK);
  EXPECT_EQ(Announce(*units_[2], "B1", {}), MSG_ACK);
  units_[2]->Send(MSG_BARRIER_EXIT);
  ASSERT_EQ(units_[2]->Recv()->header.code, MSG_ACK);
  Arrive(*units_[0]);
  Arrive(*units_[1]);
  EXPECT_TRUE(Released(*units_[0]));
  EXPECT_TRUE(Released(*units_[1]));
  EXPECT_FALSE(Released(*units_[2], 200));

  EXPECT_EQ(Announce(*units_[0], "B2", {1}), MSG_ACK);
  EXPECT_NE(Listing().find("01 Barriers:"), std::string::npos);
  units_[0]->Send(MSG_BARRIER_EXIT);
  ASSERT_EQ(units_[0]->Recv()->header.code, MSG_ACK);
  EXPECT_NE(Listing().find("00 Barriers:"), std::string::npos);
}

TEST_F(Barriers, TableFullRefusesTheSixth) {
  for (int i = 1; i <= 5; ++i) EXPECT_EQ(Announce(*units_[0], "B" + std::to_string(i), {1}), MSG_ACK);
  EXPECT_EQ(Announce(*units_[1], "B6", {2}), MSG_BARRIER_REFUSED);
  EXPECT_TRUE(Saw(" refused"));
  EXPECT_NE(Listing().find("05 Barriers:"), std::string::npos);
}

// A list naming a unit the project does not have (or none, or more than a barrier holds) would
// hold its barrier for ever; it is refused, and another project's barrier goes through beside it.
TEST_F(Barriers, BadListIsRefusedAndAnotherProjectsBarrierIsReleased) {
  Console other = Register("other", 1);
  auto x = Join("other", "u1", &other);
  ASSERT_TRUE(x);
  EXPECT_EQ(Announce(*units_[0], "bad", {1, 9}), MSG_BARRIER_REFUSED);
  EXPECT_EQ(Announce(*units_[0], "zero", {1, 0}), MSG_BARRIER_REFUSED);
  EXPECT_EQ(Announce(*units_[1], "big", std::vector<uint16_t>(41, 1)), MSG_BARRIER_REFUSED);
  EXPECT_TRUE(Saw("names a unit project 0100 does not have"));
  EXPECT_EQ(Announce(*x, "good", {1}), MSG_ACK);
  Arrive(*x);
  EXPECT_TRUE(Released(*x));
  EXPECT_EQ(Announce(*units_[0], "fine", {1}), MSG_ACK);  // the refusals kept no slot
  Arrive(*units_[0]);
  EXPECT_TRUE(Released(*units_[0]));
}

TEST_F(Barriers, ProjectsUseNamesIndependentlyAndUnregistrationKeepsOthers) {
  Console other = Register("other", 1);
  auto x = Join("other", "u1", &other);
  ASSERT_TRUE(x);
  EXPECT_EQ(Announce(*units_[0], "same", {1}), MSG_ACK);
  EXPECT_EQ(Announce(*x, "same", {1}), MSG_ACK);
  std::string listing = Listing();
  EXPECT_NE(listing.find("0100   0001  same       001 \n0200   0002  same       001 \n"), std::string::npos)
      << listing;
  other.peer->Send(MSG_UNREGISTER_PROJECT, other.proid, QS_ADDRESS);
  ASSERT_TRUE(other.peer->Recv());
  EXPECT_EQ(other.State()->state, UNIT_NO_SERVER);
  ASSERT_EQ(other.Notification()->header.code, MSG_UNREGISTER_DONE);
  listing = Listing();
  EXPECT_NE(listing.find("01 Barriers:\nPROID  BID   NAME______ UIDs\n0100   0001  same"), std::string::npos)
      << listing;
  Arrive(*units_[0]);
  EXPECT_TRUE(Released(*units_[0]));
}

// A member usually leaves its barrier once its RUN has come, when the barrier is gone; its BID may
// by then name another project's barrier, which must keep every member it has.
TEST_F(Barriers, LeavingAReleasedBarrierLeavesTheOneGivenItsBidAlone) {
  Console c = Register("other", 2);
  c.peer->Close();
  ASSERT_TRUE(Saw("CloseConnection()"));
  auto o1 = Join("other", "u1");
  auto o2 = Join("other", "u2");
  ASSERT_TRUE(o1 && o2);
  ASSERT_EQ(Announce(*units_[0], "B", {1, 2}), MSG_ACK);
  ASSERT_EQ(Announce(*units_[1], "B", {1, 2}), MSG_ACK);
  Arrive(*units_[0]);
  Arrive(*units_[1]);
  ASSERT_TRUE(Released(*units_[0]));
  ASSERT_TRUE(Released(*units_[1]));

  ASSERT_EQ(Announce(*o1, "C", {1, 2}), MSG_ACK);  // BID 1 again: no barrier is in use
  ASSERT_EQ(Announce(*o2, "C", {1, 2}), MSG_ACK);
  Arrive(*o1);
  units_[0]->Send(MSG_BARRIER_EXIT);
  auto ack = units_[0]->Recv();
  ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  EXPECT_NE(Listing().find("0200   0001  C          001 002 \n"), std::string::npos);
  Arrive(*o2);
  EXPECT_TRUE(Released(*o1));
  EXPECT_TRUE(Released(*o2));
}

TEST_F(Barriers, LongNamesAreCutToEleven) {
  EXPECT_EQ(Announce(*units_[0], "abcdefghijklmnop", {1}), MSG_ACK);
  EXPECT_EQ(Announce(*units_[1], "abcdefghijkXYZ", {1}), MSG_ACK);  // the same barrier once cut
  EXPECT_NE(Listing().find("01 Barriers:"), std::string::npos);
}

}  // namespace
}  // namespace qstest
