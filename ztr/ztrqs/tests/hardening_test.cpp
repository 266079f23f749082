// Peers that misbehave: broken framing, silence, short payloads, and messages outside their role.
#include <sys/socket.h>

#include <chrono>
#include <cstring>

#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

using Clock = std::chrono::steady_clock;

// True when the server closes the connection within the time, whatever it sent before.
bool ClosedAfterReading(testkit::RawPeer& peer, int timeout_ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    Message m;
    auto r = peer.RecvWithStatus(m, 200);
    if (r.status == RecvStatus::kClosed || r.status == RecvStatus::kError) return true;
  }
  return false;
}

class Hardening : public QsTest {
 protected:
  std::string Listing() { return KeysUntil("L", "bad or unknown packets."); }
  // A peer that another one waits behind must be answered within the peer bound (plus slack).
  void ExpectServedWithinBound(testkit::RawPeer& peer) {
    auto start = Clock::now();
    peer.SendText(MSG_UPDATE_REQUEST, 0, 0, "none");
    auto m = peer.Recv(kPeerTimeoutMs + 3000);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.code, MSG_NO_SUCH_PROJECT);
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kPeerTimeoutMs + 3000));
  }
};

TEST_F(Hardening, LenAbove2032DropsTheConnectionWithOneLine) {
  auto bad = Connect();
  PacketHeader h{MSG_PACKET, 0, 0, 0, 2033, 0};
  bad->SendRaw(&h, sizeof h);
  EXPECT_TRUE(
      Saw("Huston we've got a problem.  connection 00 (CONID 0000) dropped: message too long (len 2033)"));
  EXPECT_TRUE(bad->WaitClosed());
  auto good = Connect();
  ExpectServedWithinBound(*good);
}

struct Broken {
  const char* what;
  size_t bytes_sent;  // of a 16 + 20 byte message
  bool close_after;
  const char* logged;
};

void PrintTo(const Broken& param, std::ostream* os) {
  *os << param.what;
}

class BrokenFraming : public Hardening, public ::testing::WithParamInterface<Broken> {};

TEST_P(BrokenFraming, IsDroppedAndHoldsOthersUpAtMostTheBound) {
  auto bytes = EncodeMessage(MSG_SCREEN_TEXT, 0, 0, 0, "0123456789012345678", 20);
  auto bad = Connect();
  bad->SendRaw(bytes.data(), GetParam().bytes_sent);
  if (GetParam().close_after) bad->Close();
  auto good = Connect();
  ExpectServedWithinBound(*good);
  EXPECT_TRUE(Saw(
      std::string("Huston we've got a problem.  connection 00 (CONID 0000) dropped: ") + GetParam().logged,
      kPeerTimeoutMs + 2000));
  if (!GetParam().close_after) {
    EXPECT_TRUE(bad->WaitClosed());
  }
}

INSTANTIATE_TEST_SUITE_P(Hardening, BrokenFraming,
                         ::testing::Values(Broken{"SilentInHeader", 5, false, "peer silent"},
                                           Broken{"SilentInPayload", 20, false, "peer silent"},
                                           Broken{"ClosedInPayload", 20, true,
                                                  "connection closed inside a message"}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(Hardening, SilentConsoleIsDroppedAndDoesNotStallUnits) {
  Console c = Register("proj", 2);
  auto u1 = Join("proj", "u1", &c);
  ASSERT_TRUE(u1);
  // From here on the console answers nothing.
  u1->Send(MSG_UNIT_RUNNING);
  ASSERT_TRUE(u1->Recv());
  auto start = Clock::now();
  u1->Send(MSG_UNIT_RUNNING);  // the next notification needs the console's answer to the last one
  ASSERT_TRUE(u1->Recv(kPeerTimeoutMs + 3000));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kPeerTimeoutMs + 3000));
  EXPECT_TRUE(
      Saw("Huston we've got a problem.  connection 00 (CONID 0100) dropped: ", kPeerTimeoutMs + 2000));
  EXPECT_TRUE(ClosedAfterReading(*c.peer, kPeerTimeoutMs + 2000));
  EXPECT_NE(Listing().find("02 Connections:"), std::string::npos);
}

TEST_F(Hardening, UnitSilentAfterWaitBecomesGhost) {
  Console c = Register("proj", 1);
  auto u1 = Join("proj", "u1", &c);
  ASSERT_TRUE(u1);
  u1->Send(MSG_UNIT_COMPLETED);
  ASSERT_EQ(c.State()->state, UNIT_COMPLETED);
  ASSERT_EQ(u1->Recv()->header.code, MSG_WAIT);
  // No answer to MSG_WAIT.
  auto ghost = c.State(kPeerTimeoutMs + 3000);
  ASSERT_TRUE(ghost);
  EXPECT_EQ(ghost->state, UNIT_GHOST);
  EXPECT_TRUE(Saw("dropped: no answer in time"));
  EXPECT_TRUE(u1->WaitClosed());
}

TEST_F(Hardening, SilenceInsideExchangesEndsThem) {
  // Registration: one definition of two, then nothing.
  auto console = Connect();
  auto def = ProjectDefinition(2, "proj");
  console->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  ASSERT_EQ(console->Recv()->header.code, MSG_PROJECT_ACCEPTED);
  console->SendRecord(MSG_UNIT_DEFINITION, 0x0100, QS_ADDRESS, Unit("u1", 1));
  ASSERT_EQ(AckValue(*console->Recv()), 0);
  EXPECT_TRUE(console->WaitClosed(kPeerTimeoutMs + 2000));

  // Unit registration: the project name, then no unit name.
  auto unit = Connect();
  unit->SendText(MSG_UNIT_REGISTER, 0, 0, "proj");
  ASSERT_EQ(unit->Recv()->header.code, MSG_UNIT_PROID);
  EXPECT_TRUE(unit->WaitClosed(kPeerTimeoutMs + 2000));

  // Barrier: the name, then no member list; the unit is handled as disconnected.
  auto member = Join("proj", "u1");
  ASSERT_TRUE(member);
  member->SendText(MSG_BARRIER, 0x0101, QS_ADDRESS, "B");
  ASSERT_EQ(member->Recv()->header.code, MSG_BARRIER);
  EXPECT_TRUE(member->WaitClosed(kPeerTimeoutMs + 2000));
  std::string listing = Listing();
  EXPECT_NE(listing.find("01 0100  0101  001 u1             101 GHOST"), std::string::npos) << listing;
  EXPECT_NE(listing.find("00 Barriers:"), std::string::npos) << listing;
}

struct Short {
  uint16_t code;
  uint16_t len;
};

TEST_F(Hardening, ShortPayloadsAreRefused) {
  const Short cases[] = {{MSG_REXEC_TRY, 367},    {MSG_PROJECT_DEFINITION, 15},
                         {MSG_UNIT_STATE, 0},     {MSG_BYE, 100},
                         {MSG_RUN, 367},          {MSG_PAUSE, 0},
                         {MSG_STOP, 10},          {MSG_KEY, 3},
                         {MSG_UPDATE_REQUEST, 0}, {MSG_UNIT_REGISTER, 0},
                         {MSG_BARRIER, 0},        {MSG_SCREEN_TEXT, 0}};
  Console c = Register("proj", 1);
  auto u1 = Join("proj", "u1", &c);
  ASSERT_TRUE(u1);
  std::vector<uint8_t> junk(400, 'j');
  int n = 0;
  for (const Short& s : cases) {
    SCOPED_TRACE(s.code);
    // From the role that may send the code, so that only the length is at fault.
    const bool from_unit = s.code == MSG_BARRIER || s.code == MSG_SCREEN_TEXT;
    testkit::RawPeer& peer = from_unit ? *u1 : *c.peer;
    peer.Send(s.code, from_unit ? 0x0101 : 0x0100, from_unit ? QS_ADDRESS : 0x0101, junk.data(), s.len);
    auto m = peer.Recv();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.code, MSG_ACK);
    EXPECT_TRUE(Saw("refused: payload too short"));
    ++n;
  }
  EXPECT_NE(Listing().find(std::to_string(n) + " bad or unknown packets."), std::string::npos);
  // Nothing changed for the unit.
  Message none;
  EXPECT_EQ(c.peer->RecvWithStatus(none, 200).status, RecvStatus::kTimeout);
}

TEST_F(Hardening, ShortMemberListIsRefusedInStep) {
  Register("proj", 1).peer->Close();
  auto u1 = Join("proj", "u1");
  ASSERT_TRUE(u1);
  u1->SendText(MSG_BARRIER, 0x0101, QS_ADDRESS, "B");
  ASSERT_EQ(u1->Recv()->header.code, MSG_BARRIER);
  uint16_t list[2] = {3, 1};  // three members announced, one given
  u1->Send(MSG_ACK, 0x0101, QS_ADDRESS, list, 4);
  auto m = u1->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_BARRIER_REFUSED);
  std::string listing = Listing();
  EXPECT_NE(listing.find("00 Barriers:"), std::string::npos) << listing;
  EXPECT_NE(listing.find("1 bad or unknown packets."), std::string::npos) << listing;
}

// Every message acts only in its sender's own role and project.
class Identity : public Hardening {
 protected:
  void SetUp() override {
    Hardening::SetUp();
    a_ = Register("A", 2);
    b_ = Register("B", 1);
    u1_ = Join("A", "u1", &a_);
    ASSERT_TRUE(u1_);
    stranger_ = Connect();
  }
  // Sends and expects the refusal: an ACK (with PKT_BAD_SOURCE for packets) and the unknown line.
  void ExpectRefused(testkit::RawPeer& from, uint16_t code, uint16_t src, uint16_t dst, const void* payload,
                     uint16_t len) {
    from.Send(code, src, dst, payload, len);
    auto m = from.Recv();
    ASSERT_TRUE(m);
    EXPECT_EQ(m->header.code, MSG_ACK);
    if (code == MSG_PACKET || code == MSG_BROADCAST) {
      EXPECT_EQ(AckValue(*m), PKT_BAD_SOURCE);
    }
    EXPECT_TRUE(Saw("??? Don't know what to do with this one. ???"));
    ++refused_;
  }
  Console a_, b_;
  std::unique_ptr<testkit::RawPeer> u1_, stranger_;
  int refused_ = 0;
};

TEST_F(Identity, PacketsCarryTheSendersOwnAddress) {
  ExpectRefused(*u1_, MSG_PACKET, 0x0102, 0x0101, "x", 1);        // a unit naming another as source
  ExpectRefused(*u1_, MSG_BROADCAST, 0x0201, 0x0000, "x", 1);     // or one of another project
  ExpectRefused(*a_.peer, MSG_PACKET, 0x0100, 0x0101, "x", 1);    // a console is no unit
  ExpectRefused(*stranger_, MSG_PACKET, 0x0000, 0x0101, "x", 1);  // nor is an unregistered connection
  std::string b = KeysUntil("B", "PACKETS on CONID = 0201 \n");
  EXPECT_EQ(b.find("PKTID"), std::string::npos) << b;
  EXPECT_NE(Listing().find(std::to_string(refused_) + " bad or unknown packets."), std::string::npos);
}

TEST_F(Identity, PacketsStayInsideTheSendersProject) {
  u1_->Send(MSG_PACKET, 0x0101, 0x0201, "x", 1);  // B's unit, from a unit of A
  auto m = u1_->Recv();
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_ACK);
  EXPECT_EQ(AckValue(*m), PKT_NO_RECEIVER);
  std::string b = KeysUntil("B", "PACKETS on CONID = 0201 \n");
  EXPECT_EQ(b.find("PKTID"), std::string::npos) << b;
}

TEST_F(Identity, ConsoleCommandsActOnlyInTheConsolesProject) {
  UnitDefinition u1 = Unit("u1", 1);
  int32_t key = 'k';
  // The console of B names a unit of A (src A's PROID), or reaches past its range with an ID
  // above 255; a unit and an unregistered connection play console.
  for (uint16_t code : {MSG_REXEC_TRY, MSG_UNIT_STATE, MSG_RUN, MSG_PAUSE, MSG_STOP, MSG_BYE}) {
    SCOPED_TRACE(code);
    ExpectRefused(*b_.peer, code, 0x0100, QS_ADDRESS, &u1, sizeof u1);
    ExpectRefused(*u1_, code, 0x0100, QS_ADDRESS, &u1, sizeof u1);
    ExpectRefused(*stranger_, code, 0x0100, QS_ADDRESS, &u1, sizeof u1);
  }
  UnitDefinition far = Unit("u1", 257);  // 0x0100 + 257 = 0x0201, B's unit
  ExpectRefused(*a_.peer, MSG_RUN, 0x0100, QS_ADDRESS, &far, sizeof far);
  ExpectRefused(*b_.peer, MSG_KEY, 0x0200, 0x0101, &key, 4);
  // Nothing reached the unit or A's console.
  Message none;
  EXPECT_EQ(u1_->RecvWithStatus(none, 200).status, RecvStatus::kTimeout);
  EXPECT_EQ(a_.peer->RecvWithStatus(none, 10).status, RecvStatus::kTimeout);
  EXPECT_NE(Listing().find(std::to_string(refused_) + " bad or unknown packets."), std::string::npos);
}

TEST_F(Identity, UnitReportsComeOnlyFromTheUnitsConnection) {
  for (uint16_t code : {MSG_UNIT_COMPLETED, MSG_UNIT_PAUSED, MSG_UNIT_STOPPED, MSG_UNIT_AT_BARRIER,
                        MSG_UNIT_SCANF, MSG_UNIT_RUNNING, MSG_BARRIER_EXIT, MSG_PACKET_REQUEST}) {
    SCOPED_TRACE(code);
    ExpectRefused(*a_.peer, code, 0x0101, QS_ADDRESS, nullptr, 0);
    ExpectRefused(*stranger_, code, 0x0101, QS_ADDRESS, nullptr, 0);
  }
  ExpectRefused(*a_.peer, MSG_SCREEN_TEXT, 0x0101, QS_ADDRESS, "t", 2);
  ExpectRefused(*stranger_, MSG_BARRIER, 0x0101, QS_ADDRESS, "B", 2);
  // Registration steps belong to their own kind of connection.
  ExpectRefused(*u1_, MSG_UNIT_REGISTER, 0, 0, "A", 2);
  auto def = ProjectDefinition(1, "C");
  ExpectRefused(*u1_, MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  ExpectRefused(*stranger_, MSG_UNREGISTER_PROJECT, 0x0100, QS_ADDRESS, nullptr, 0);
  std::string listing = Listing();
  EXPECT_NE(listing.find("01 0100  0101  001 u1             104 STARTED"), std::string::npos) << listing;
  EXPECT_NE(listing.find("02 Projects:"), std::string::npos) << listing;
  EXPECT_NE(listing.find(std::to_string(refused_) + " bad or unknown packets."), std::string::npos)
      << listing;
}

TEST_F(Hardening, ReconnectedUnitIsNotSentPacketsItDidNotAskFor) {
  Register("proj", 2).peer->Close();
  auto u1 = Join("proj", "u1");
  auto u2 = Join("proj", "u2");
  ASSERT_TRUE(u1 && u2);
  ASSERT_EQ(Request(*u2, 0x0101)->header.code, MSG_WAIT);
  u2->Send(MSG_ACK);
  u2->Close();  // parked when it went
  ASSERT_TRUE(Saw("Disconnecting 0102"));
  auto again = Join("proj", "u2");
  ASSERT_TRUE(again);
  u1->Send(MSG_PACKET, 0x0101, 0x0102, "late", 4);
  ASSERT_EQ(AckValue(*u1->Recv()), PKT_STORED);
  Message unasked;
  EXPECT_EQ(again->RecvWithStatus(unasked, 300).status, RecvStatus::kTimeout);
  auto m = Request(*again, 0x0101);
  ASSERT_TRUE(m);
  EXPECT_EQ(testkit::PayloadText(*m), "late");
}

TEST_F(Hardening, ConsoleOfARemovedProjectHearsNothingOfTheNextWithItsProid) {
  Console old = Register("old", 1);
  old.peer->Send(MSG_UNREGISTER_PROJECT, 0x0100, QS_ADDRESS);
  ASSERT_TRUE(old.peer->Recv());
  ASSERT_EQ(old.State()->state, UNIT_NO_SERVER);
  ASSERT_EQ(old.Notification()->header.code, MSG_UNREGISTER_DONE);
  Console next = Register("next", 1);
  ASSERT_EQ(next.proid, 0x0100);
  auto unit = Join("next", "u1", &next);
  ASSERT_TRUE(unit);
  Message none;
  EXPECT_EQ(old.peer->RecvWithStatus(none, 300).status, RecvStatus::kTimeout);
}

TEST_F(Hardening, UrgentDataIsLoggedOnceAndTheLoopGoesOn) {
  auto peer = Connect();
  const char urgent = '!';
  ASSERT_EQ(send(peer->fd(), &urgent, 1, MSG_OOB), 1);
  EXPECT_TRUE(Saw("EXCEPT on 0"));
  ExpectServedWithinBound(*peer);
  EXPECT_FALSE(Saw("EXCEPT on 0", 300));
}

// Names come from peers. The operator's terminal, or the journal, must not take their control
// characters for its own: no line that the server did not write, no escape sequence.
TEST_F(Hardening, NamesFromPeersAreShownWithoutTheirControlCharacters) {
  const std::string project = "p\n\x1b[2Jforged";  // twelve characters, the field's most
  const std::string unit = "u\r\x1b]0;title\a";
  Console c = Register(project, {Unit(unit, 1)});
  auto u = Join(project, unit, &c);
  ASSERT_TRUE(u);
  u->SendText(MSG_BARRIER, 0x0101, QS_ADDRESS, "b\n\x1b[1m");
  ASSERT_TRUE(u->Recv());
  const uint16_t none[] = {1, 9};  // a member the project does not have: refused, and logged
  u->Send(MSG_ACK, 0x0101, QS_ADDRESS, none, sizeof none);
  auto refused = u->Recv();
  ASSERT_TRUE(refused && refused->header.code == MSG_BARRIER_REFUSED);
  auto asking = Connect();
  asking->SendText(MSG_UPDATE_REQUEST, 0, QS_ADDRESS, "q\n\x1b[2J");
  ASSERT_TRUE(asking->Recv());
  Listing();
  const std::string output = qs_->Output();
  EXPECT_EQ(output.find('\x1b'), std::string::npos) << output;
  EXPECT_EQ(output.find('\r'), std::string::npos);
  EXPECT_EQ(output.find('\a'), std::string::npos);
  EXPECT_EQ(output.find("Project:p\n"), std::string::npos);
  EXPECT_NE(output.find("Project:p??[2Jforged, units:1"), std::string::npos);
}

}  // namespace
}  // namespace qstest
