// The deadlock watch: a project whose units can none of them go on is reported once, naming who
// waits for whom; a unit that may still go on, or that the user may still act on, means no report.
#include <chrono>
#include <string>
#include <vector>

#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

constexpr uint16_t kProid = 0x0100;
constexpr uint16_t kAnySource = kProid | 0xFF;
// Longer than the quiet time a deadlock must last before it is reported, with room for a busy host.
constexpr int kNoReportWithinMs = 1000;
constexpr int kReportWithinMs = 5000;

class DeadlockWatch : public QsTest {
 public:
  // Project "proj" with u1..u3 and a console; the units that join are the ones a case needs.
  void SetUp() override {
    QsTest::SetUp();
    console_ = Register("proj", 3);
  }
  testkit::RawPeer& U(int i) {
    if (units_.size() < 3) units_.resize(3);
    auto& u = units_[static_cast<size_t>(i - 1)];
    if (!u) u = Join("proj", "u" + std::to_string(i), &console_);
    EXPECT_TRUE(u) << "u" << i << " could not join";
    return *u;
  }
  static uint16_t Id(int i) { return static_cast<uint16_t>(kProid + i); }

  // The unit asks for a packet and is parked.
  void Park(int i, uint16_t from) {
    auto wait = Request(U(i), from);
    ASSERT_TRUE(wait);
    ASSERT_EQ(wait->header.code, MSG_WAIT) << "u" << i;
    U(i).Send(MSG_ACK);
  }
  // A report that parks the unit (completed, at a barrier, waiting for input, paused).
  void ReportState(int i, uint16_t code) {
    U(i).Send(code, Id(i), QS_ADDRESS);
    auto wait = U(i).Recv();
    ASSERT_TRUE(wait);
    ASSERT_EQ(wait->header.code, MSG_WAIT);
    U(i).Send(MSG_ACK);
  }
  void Announce(int i, const std::string& barrier) {
    U(i).SendText(MSG_BARRIER, Id(i), QS_ADDRESS, barrier);
    auto echo = U(i).Recv();
    ASSERT_TRUE(echo && echo->header.code == MSG_BARRIER);
    const uint16_t every_unit = 0;
    U(i).Send(MSG_ACK, Id(i), QS_ADDRESS, &every_unit, sizeof every_unit);
    auto ack = U(i).Recv();
    ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  }
  void Send(int from, int to) {
    const int value = from;
    ASSERT_TRUE(U(from).Send(MSG_PACKET, Id(from), Id(to), &value, sizeof value));
    auto ack = U(from).Recv();
    ASSERT_TRUE(ack && ack->header.code == MSG_ACK && AckValue(*ack) == PKT_STORED);
  }

  // The console's notifications are answered for the time given; the text of the first report, if
  // one came.
  static std::optional<std::string> ReportTo(Console& console, int within_ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(within_ms);
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto m = console.Notification(static_cast<int>(left.count()));
      if (!m) return std::nullopt;
      // Screen text from the project's own address, which is no unit's.
      if (m->header.code == MSG_SCREEN_TEXT && m->header.src == console.proid) {
        EXPECT_EQ(m->header.dst, console.proid);
        return testkit::PayloadText(*m);
      }
    }
  }
  std::optional<std::string> Report(int within_ms) { return ReportTo(console_, within_ms); }

  Console console_;
  std::vector<std::unique_ptr<testkit::RawPeer>> units_;
};

struct Case {
  const char* what;
  void (*steps)(DeadlockWatch&);
  const char* report;  // null: none is due
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class DeadlockCases : public DeadlockWatch, public ::testing::WithParamInterface<Case> {};

TEST_P(DeadlockCases, ReportedExactlyWhenNoUnitCanGoOn) {
  for (int i = 1; i <= 3; ++i) U(i);
  GetParam().steps(*this);
  if (HasFatalFailure()) return;
  const char* expected = GetParam().report;
  auto report = Report(expected != nullptr ? kReportWithinMs : kNoReportWithinMs);
  if (expected == nullptr) {
    EXPECT_FALSE(report) << *report;
    EXPECT_EQ(qs_->Output().find("deadlock in project"), std::string::npos);
    return;
  }
  ASSERT_TRUE(report) << "no report";
  EXPECT_EQ(*report, expected);
  EXPECT_TRUE(Saw(std::string(expected) + "\n"));
}

INSTANTIATE_TEST_SUITE_P(
    Deadlocks, DeadlockCases,
    ::testing::Values(
        Case{"EachReceivesFromTheOther",
             [](DeadlockWatch& w) {
               w.ReportState(3, MSG_UNIT_COMPLETED);
               w.Park(1, DeadlockWatch::Id(2));
               w.Park(2, DeadlockWatch::Id(1));
             },
             "deadlock in project proj: u1 waits for a packet from u2; u2 waits for a packet from u1"},
        Case{"BarrierOfThreeWithOneEnded",
             [](DeadlockWatch& w) {
               w.Announce(1, "x");
               w.Announce(2, "x");
               w.ReportState(1, MSG_UNIT_AT_BARRIER);
               w.ReportState(2, MSG_UNIT_AT_BARRIER);
               w.ReportState(3, MSG_UNIT_COMPLETED);
             },
             "deadlock in project proj: u1 waits at barrier 'x' for u3; u2 waits at barrier 'x' for u3; "
             "u3 has ended"},
        Case{"BarrierMemberLostAndAReceiverOfIt",
             [](DeadlockWatch& w) {
               w.Announce(1, "x");
               w.ReportState(1, MSG_UNIT_AT_BARRIER);
               w.Park(2, DeadlockWatch::Id(3));
               w.U(3).Close();
             },
             "deadlock in project proj: u1 waits at barrier 'x' for u2, u3; u2 waits for a packet from u3; "
             "u3 has lost its connection"},
        Case{"AnySourceWithEveryOtherBlocked",
             [](DeadlockWatch& w) {
               w.ReportState(3, MSG_UNIT_COMPLETED);
               w.Park(2, DeadlockWatch::Id(1));
               w.Park(1, kAnySource);
             },
             "deadlock in project proj: u1 waits for a packet from any unit; u2 waits for a packet from u1; "
             "u3 has ended"},
        // u2 has just been given its packet (the state it last reported is still RECV BLOCK): it goes on.
        Case{"SenderWasJustGivenItsPacket",
             [](DeadlockWatch& w) {
               w.ReportState(3, MSG_UNIT_COMPLETED);
               w.Park(2, DeadlockWatch::Id(1));
               w.Send(1, 2);
               auto packet = w.U(2).Recv();
               ASSERT_TRUE(packet && packet->header.code == MSG_PACKET);
               w.Park(1, DeadlockWatch::Id(2));
             },
             nullptr},
        Case{"WaitingForKeyboardInputBesideABlockedOne",
             [](DeadlockWatch& w) {
               w.ReportState(3, MSG_UNIT_COMPLETED);
               w.Park(1, DeadlockWatch::Id(2));
               w.ReportState(2, MSG_UNIT_SCANF);
             },
             nullptr},
        Case{"PausedByTheConsole",
             [](DeadlockWatch& w) {
               auto ack = w.console_.Command(MSG_PAUSE, Unit("u2", 2));
               ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
               // Its next request brings the command, after the park that precedes every command.
               w.Park(2, DeadlockWatch::Id(1));
               auto pause = w.U(2).Recv();
               ASSERT_TRUE(pause && pause->header.code == MSG_PAUSE);
               w.ReportState(2, MSG_UNIT_PAUSED);
               w.ReportState(3, MSG_UNIT_COMPLETED);
               w.Park(1, DeadlockWatch::Id(2));
             },
             nullptr},
        Case{"EveryUnitEnded",
             [](DeadlockWatch& w) {
               for (int i = 1; i <= 3; ++i) w.ReportState(i, MSG_UNIT_COMPLETED);
             },
             nullptr}),
    [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(DeadlockWatch, StillStartingUnitHoldsTheReportBack) {
  U(1);
  U(2);
  UnitDefinition u3 = Unit("u3", 3, 2);
  auto ack = console_.Command(MSG_REXEC_TRY, u3);
  ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  Park(1, Id(3));
  Park(2, Id(1));
  EXPECT_FALSE(Report(kNoReportWithinMs));
  // When its start deadline passes without it, nothing can come any more.
  auto report = Report(kReportWithinMs);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report,
            "deadlock in project proj: u1 waits for a packet from u3; u2 waits for a packet from u1; u3 did "
            "not start");
}

// A runner starts the units one after the other: the first may wait for one not yet started.
TEST_F(DeadlockWatch, UnitNotYetStartedHoldsTheReportBack) {
  U(1);
  U(2);
  Park(1, Id(3));
  Park(2, Id(1));
  EXPECT_FALSE(Report(kNoReportWithinMs));
  ReportState(3, MSG_UNIT_COMPLETED);
  auto report = Report(kReportWithinMs);
  ASSERT_TRUE(report);
  EXPECT_EQ(
      *report,
      "deadlock in project proj: u1 waits for a packet from u3; u2 waits for a packet from u1; u3 has ended");
}

TEST_F(DeadlockWatch, ReportedOnceAndAgainAfterItEnded) {
  for (int i = 1; i <= 3; ++i) U(i);
  ReportState(3, MSG_UNIT_COMPLETED);
  Park(1, Id(2));
  Park(2, Id(1));
  ASSERT_TRUE(Report(kReportWithinMs));
  EXPECT_FALSE(Report(kNoReportWithinMs)) << "reported twice";

  // The user runs u1 on: it is given the command, goes on, and waits once more.
  auto ack = console_.Command(MSG_RUN, Unit("u1", 1));
  ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
  auto run = U(1).Recv();
  ASSERT_TRUE(run && run->header.code == MSG_RUN);
  EXPECT_FALSE(Report(kNoReportWithinMs)) << "reported while u1 was commanded";
  Park(1, Id(2));
  auto again = Report(kReportWithinMs);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "deadlock in project proj: u1 waits for a packet from u2; u2 waits for a packet from u1");
}

TEST_F(DeadlockWatch, SecondProjectIsUnaffected) {
  Console other = Register("other", 2);
  uint16_t a = 0, b = 0;
  auto oa = Join("other", "u1", &other, &a);
  auto ob = Join("other", "u2", &other, &b);
  ASSERT_TRUE(oa && ob);
  for (int i = 1; i <= 3; ++i) U(i);
  // other's u2 waits for a packet that is coming: its partner is still running.
  auto wait = Request(*ob, a);
  ASSERT_TRUE(wait && wait->header.code == MSG_WAIT);
  ob->Send(MSG_ACK);

  ReportState(3, MSG_UNIT_COMPLETED);
  Park(1, Id(2));
  Park(2, Id(1));
  ASSERT_TRUE(Report(kReportWithinMs));
  EXPECT_FALSE(ReportTo(other, kNoReportWithinMs));
  EXPECT_EQ(qs_->Output().find("deadlock in project other"), std::string::npos);

  // Its units trade on.
  const int value = 7;
  ASSERT_TRUE(oa->Send(MSG_PACKET, a, b, &value, sizeof value));
  auto packet = ob->Recv();
  ASSERT_TRUE(packet && packet->header.code == MSG_PACKET);
  EXPECT_EQ(packet->PayloadAs<int>(), 7);
}

// A parked unit that still sends (a thread of its program that prints) holds the report back until the
// project has been quiet for the whole quiet time: what it sends might be a packet on its way.
class DeadlockQuietTime : public DeadlockWatch {
 public:
  void SetUp() override {
    extra_args_ = {"--deadlock-quiet", "1000"};
    DeadlockWatch::SetUp();
  }
};

TEST_F(DeadlockQuietTime, AUnitThatKeepsTalkingHoldsTheReportBack) {
  for (int i = 1; i <= 3; ++i) U(i);
  ReportState(3, MSG_UNIT_COMPLETED);
  Park(1, Id(2));
  Park(2, Id(1));
  // Three quiet times long, never quiet for a tenth of one; the console answers meanwhile.
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(U(1).SendText(MSG_SCREEN_TEXT, Id(1), QS_ADDRESS, "tick"));
    auto ack = U(1).Recv();
    ASSERT_TRUE(ack && ack->header.code == MSG_ACK);
    ASSERT_FALSE(Report(100)) << "reported while a unit talked, tick " << i;
  }
  auto report = Report(kReportWithinMs);
  ASSERT_TRUE(report);
  EXPECT_EQ(*report, "deadlock in project proj: u1 waits for a packet from u2; u2 waits for a packet from u1");
}

}  // namespace
}  // namespace qstest
