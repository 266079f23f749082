// Start deadlines, states from the console and from units, screen text, keys and "Bye".
#include <cstring>

#include "common/screen_buffer.h"
#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

class Supervision : public QsTest {
 protected:
  void SetUp() override {
    QsTest::SetUp();
    console_ = Register("proj", {Unit("u1", 1, 1), Unit("u2", 2)});
  }
  std::string Listing() { return KeysUntil("L", "bad or unknown packets."); }
  // The screen copy of the unit with this ID, through a refresh.
  ScreenBuffer RefreshedScreen(uint16_t unit_id) {
    auto peer = Connect();
    peer->SendText(MSG_UPDATE_REQUEST, 0, 0, "proj");
    ScreenBuffer found{};
    auto count = peer->Recv();
    EXPECT_TRUE(count);
    peer->Send(MSG_ACK);
    for (int i = 0; count && i < count->payload[0]; ++i) {
      auto rec = peer->Recv();
      peer->Send(MSG_ACK);
      auto screen = peer->Recv();
      peer->Send(MSG_ACK);
      if (rec && screen && RecordOf(*rec).unit_id == unit_id)
        std::memcpy(&found, screen->payload, sizeof found);
    }
    return found;
  }

  Console console_;
};

TEST_F(Supervision, StartDeadlinePassesToStartTimeout) {
  UnitDefinition started = Unit("u1", 1, 1);
  started.process_handle = 77;
  auto ack = console_.Command(MSG_REXEC_TRY, started);
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->header.code, MSG_ACK);
  auto pending = console_.State();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->state, UNIT_START_PENDING);
  EXPECT_EQ(pending->process_handle, 77u);
  EXPECT_NE(Listing().find("TIMER=1"), std::string::npos);
  auto timeout = console_.State(5000);
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->state, UNIT_START_TIMEOUT);
  EXPECT_EQ(timeout->process_handle, 0u);
  EXPECT_NE(Listing().find("TIMER=0"), std::string::npos);
  // It may still register.
  auto unit = Join("proj", "u1", &console_);
  EXPECT_TRUE(unit);
}

TEST_F(Supervision, SecondStartWhilePendingMovesTheOneDeadline) {
  UnitDefinition started = Unit("u1", 1, 1);
  for (int i = 0; i < 2; ++i) {
    ASSERT_TRUE(console_.Command(MSG_REXEC_TRY, started));
    ASSERT_TRUE(console_.State());
  }
  EXPECT_NE(Listing().find("TIMER=1"), std::string::npos);
  auto timeout = console_.State(5000);
  ASSERT_TRUE(timeout);
  EXPECT_EQ(timeout->state, UNIT_START_TIMEOUT);
  // No deadline is left, so the loop goes back to its idle wait.
  EXPECT_NE(Listing().find("TIMER=0"), std::string::npos);
}

TEST_F(Supervision, ConsoleStateAndRegistrationClearTheDeadline) {
  ASSERT_TRUE(console_.Command(MSG_REXEC_TRY, Unit("u2", 2)));
  ASSERT_TRUE(console_.State());
  std::string listing = Listing();
  EXPECT_NE(listing.find("0102  002 u2          T  103 START PENDING"), std::string::npos) << listing;
  UnitDefinition failed = Unit("u2", 2);
  failed.state = UNIT_REXEC_FAILED;
  failed.pos_x = 555;  // nothing but the state is taken
  auto ack = console_.Command(MSG_UNIT_STATE, failed);
  ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  auto state = console_.State();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state, UNIT_REXEC_FAILED);
  EXPECT_EQ(state->pos_x, 100);
  EXPECT_NE(Listing().find("TIMER=0"), std::string::npos);

  ASSERT_TRUE(console_.Command(MSG_REXEC_TRY, Unit("u2", 2)));
  ASSERT_TRUE(console_.State());
  auto unit = Join("proj", "u2", &console_);
  ASSERT_TRUE(unit);
  EXPECT_NE(Listing().find("TIMER=0"), std::string::npos);
}

TEST_F(Supervision, StartOfAConnectedOrUnknownUnit) {
  auto unit = Join("proj", "u2", &console_);
  ASSERT_TRUE(unit);
  // The start raced the program's registration: the answer says so, and the token is kept.
  UnitDefinition raced = Unit("u2", 2);
  raced.process_handle = 0x1234;
  auto m = console_.Command(MSG_REXEC_TRY, raced);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_ALREADY_RUNNING);
  auto state = console_.State();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->process_handle, 0x1234u);
  EXPECT_EQ(state->state, UNIT_STARTED);
  // A token it already has is not replaced, and nothing more is reported.
  raced.process_handle = 0x5678;
  m = console_.Command(MSG_REXEC_TRY, raced);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_ALREADY_RUNNING);
  m = console_.Command(MSG_REXEC_TRY, Unit("u9", 9));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->header.code, MSG_ACK);
  EXPECT_NE(Listing().find("TIMER=0"), std::string::npos);
}

// A start names its unit by src + the record's unit ID, so the record may carry any ID, 0 too. The
// unit keeps its own: one left with ID 0 outlived its project's removal, and the next project given
// the PROID had its packets for that address stored there.
TEST_F(Supervision, StartKeepsTheUnitsOwnIdWhateverTheRecordSays) {
  console_.peer->SendRecord(MSG_REXEC_TRY, 0x0101, QS_ADDRESS, Unit("u1", 0));
  auto ack = console_.peer->Recv();
  ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  auto pending = console_.State();
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->state, UNIT_START_PENDING);
  EXPECT_EQ(pending->unit_id, 1);
  console_.peer->Send(MSG_UNREGISTER_PROJECT, console_.proid, QS_ADDRESS);
  ASSERT_TRUE(console_.peer->Recv());
  for (int i = 0; i < 3; ++i) {
    auto m = console_.Notification();
    ASSERT_TRUE(m);
    if (m->header.code == MSG_UNREGISTER_DONE) break;
  }

  Console next = Register("next", {Unit("v1", 1), Unit("v2", 2)});
  ASSERT_EQ(next.proid, 0x0100);
  auto v1 = Join("next", "v1", &next);
  auto v2 = Join("next", "v2", &next);
  ASSERT_TRUE(v1 && v2);
  v2->Send(MSG_PACKET, 0x0102, 0x0101, "data", 4);
  auto stored = v2->Recv();
  ASSERT_TRUE(stored && stored->header.code == MSG_ACK);
  auto given = Request(*v1, 0x0102);
  ASSERT_TRUE(given);
  EXPECT_EQ(given->header.code, MSG_PACKET);
}

struct Report {
  uint16_t code;
  uint8_t state;
};

void PrintTo(const Report& param, std::ostream* os) {
  *os << param.code;
}

class StateReports : public Supervision, public ::testing::WithParamInterface<Report> {};

TEST_P(StateReports, ParkTheUnitUntilItsConsoleCommands) {
  auto unit = Join("proj", "u2", &console_);
  ASSERT_TRUE(unit);
  unit->Send(GetParam().code, 0x0102, QS_ADDRESS);
  auto state = console_.State();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state, GetParam().state);
  EXPECT_EQ(state->highlighted, 0);
  auto wait = unit->Recv();
  ASSERT_TRUE(wait);
  EXPECT_EQ(wait->header.code, MSG_WAIT);
  unit->Send(MSG_UNIT_RUNNING);  // any answer is discarded, whatever its code
  ASSERT_TRUE(console_.Command(MSG_RUN, Unit("u2", 2)));
  auto run_pending = console_.State();
  ASSERT_TRUE(run_pending);
  EXPECT_EQ(run_pending->state, UNIT_RUN_PENDING);
  auto run = unit->Recv();
  ASSERT_TRUE(run);
  EXPECT_EQ(run->header.code, MSG_RUN);
  EXPECT_EQ(run->header.src, 0x0100);
}

INSTANTIATE_TEST_SUITE_P(Supervision, StateReports,
                         ::testing::Values(Report{MSG_UNIT_COMPLETED, UNIT_COMPLETED},
                                           Report{MSG_UNIT_PAUSED, UNIT_PAUSED},
                                           Report{MSG_UNIT_STOPPED, UNIT_STOPPED},
                                           Report{MSG_UNIT_AT_BARRIER, UNIT_BARRIER},
                                           Report{MSG_UNIT_SCANF, UNIT_SCANF}));

TEST_F(Supervision, RunningIsAcknowledgedAndDoesNotPark) {
  auto unit = Join("proj", "u2", &console_);
  ASSERT_TRUE(unit);
  unit->Send(MSG_UNIT_RUNNING, 0x0102, QS_ADDRESS);
  auto ack = unit->Recv();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->header.code, MSG_ACK);
  auto state = console_.State();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->state, UNIT_RUNNING);
}

TEST_F(Supervision, ScreenTextIsRelayedWithItsExactLenAndKept) {
  auto unit = Join("proj", "u2", &console_);
  ASSERT_TRUE(unit);
  const char text[] = "ab\0zz";  // len 5: the relay keeps what follows the zero byte too
  unit->Send(MSG_SCREEN_TEXT, 0x0102, QS_ADDRESS, text, 5);
  auto ack = unit->Recv();
  ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  auto relayed = console_.Notification();
  ASSERT_TRUE(relayed);
  EXPECT_EQ(relayed->header.code, MSG_SCREEN_TEXT);
  EXPECT_EQ(relayed->header.src, 0x0102);
  EXPECT_EQ(relayed->header.dst, 0x0100);
  ASSERT_EQ(relayed->header.len, 5);
  EXPECT_EQ(std::memcmp(relayed->payload, text, 5), 0);
  ScreenBuffer screen = RefreshedScreen(2);
  EXPECT_EQ(std::string(screen.cells, 3), "ab ");
  EXPECT_EQ(screen.column, 2);
}

TEST_F(Supervision, KeyIsEchoedToEveryConsoleThenPassedOn) {
  auto second = Connect();
  auto def = ProjectDefinition(2, "proj");
  second->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), 16);
  ASSERT_EQ(second->Recv()->header.code, MSG_PROJECT_EXISTS);
  Console other{std::move(second), console_.proid};
  auto unit = Join("proj", "u2", &console_);
  ASSERT_TRUE(unit);
  ASSERT_TRUE(other.State());

  int32_t key = 'x';
  console_.peer->Send(MSG_KEY, 0x0100, 0x0102, &key, 4);
  for (Console* c : {&console_, &other}) {
    auto echo = c->Notification();
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->header.code, MSG_SCREEN_TEXT);
    EXPECT_EQ(echo->header.src, 0x0102);
    ASSERT_EQ(echo->header.len, 2);
    EXPECT_EQ(echo->payload[0], 'x');
    EXPECT_EQ(echo->payload[1], 0);
  }
  auto passed = unit->Recv();
  ASSERT_TRUE(passed);
  EXPECT_EQ(passed->header.code, MSG_KEY);
  EXPECT_EQ(passed->header.src, QS_ADDRESS);
  EXPECT_EQ(passed->header.dst, 0x0102);
  EXPECT_EQ(passed->PayloadAs<int32_t>(), 'x');
  EXPECT_TRUE(Saw("'x'"));
  // The console gets no answer to its key.
  Message none;
  EXPECT_EQ(console_.peer->RecvWithStatus(none, 300).status, RecvStatus::kTimeout);
  EXPECT_EQ(RefreshedScreen(2).cells[0], 'x');
}

TEST_F(Supervision, ByeIsRelayedWithoutChangingTheState) {
  auto unit = Join("proj", "u2", &console_);
  ASSERT_TRUE(unit);
  auto ack = console_.Command(MSG_BYE, Unit("u2", 2));
  ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  auto bye = unit->Recv();
  ASSERT_TRUE(bye);
  EXPECT_EQ(bye->header.code, MSG_BYE);
  EXPECT_EQ(bye->header.src, QS_ADDRESS);
  EXPECT_EQ(bye->header.dst, 0x0100);
  EXPECT_EQ(bye->header.len, 0);
  Message none;
  EXPECT_EQ(console_.peer->RecvWithStatus(none, 300).status, RecvStatus::kTimeout);  // no state change
}

}  // namespace
}  // namespace qstest
