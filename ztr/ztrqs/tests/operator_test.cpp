// Operator keys from a pipe, the listings, ping, the command line, start-up failure and shutdown.
#include <signal.h>
#include <sys/socket.h>

#include "testkit/free_port.h"
#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

using Operator = QsTest;

TEST_F(Operator, IdleTurnsPrintDotsAndColonsOffTheFullSecond) {
  EXPECT_TRUE(Saw("."));
  // Only the seconds part counts: 1.250 s still prints dots, 0.750 s and 2.000 s print colons.
  EXPECT_NE(KeysUntil("+", "t=1.250s").find("t=1.250s"), std::string::npos);
  EXPECT_TRUE(Saw(".", 4000));
  KeysUntil("--", "t=0.750s");
  EXPECT_TRUE(Saw(":", 4000));
  KeysUntil("+", "t=1.000s");
  EXPECT_TRUE(Saw(".", 4000));
}

struct IdleSteps {
  const char* keys;
  const char* last;
};

void PrintTo(const IdleSteps& param, std::ostream* os) {
  *os << param.keys;
}

class IdleWait : public QsTest, public ::testing::WithParamInterface<IdleSteps> {};

TEST_P(IdleWait, StepsOfAQuarterSecondNeverBelowIt) {
  std::string out = KeysUntil(GetParam().keys, std::string(GetParam().last) + "s");
  EXPECT_NE(out.find(GetParam().last), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(Operator, IdleWait,
                         ::testing::Values(IdleSteps{"---", "t=0.250"},
                                           IdleSteps{"----", "\nt=0.250s\nt=0.250"},
                                           IdleSteps{"--+", "t=0.750"}, IdleSteps{"-+", "t=1.000"},
                                           IdleSteps{"+++++", "t=2.250"}));

TEST_F(Operator, StatusListingShowsEveryTable) {
  Console c = Register("proj", {Unit("alpha", 1), Unit("beta", 2)});
  auto unit = Join("proj", "beta", &c);
  ASSERT_TRUE(unit);
  auto stranger = Connect();
  stranger->Send(MSG_REXEC_OK);  // never sent by anyone: unknown
  auto ack = stranger->Recv();
  ASSERT_TRUE(ack);
  EXPECT_EQ(ack->header.code, MSG_ACK);
  EXPECT_TRUE(Saw("??? Don't know what to do with this one. ???"));

  std::string l = KeysUntil("l", "bad or unknown packets.");  // lower case works too
  for (const char* line :
       {"TIMER=0\n", "01 Projects:\nPROID:100 'proj'\n", "00 Barriers:\n", "04 Connections:\n",
        "i  PROID CONID ID  ___NAME____ TB STATE DESCRIPTION sock host\n",
        "00 0100  0100  000                000 UNKNOWN       ",
        "01 0100  0101  001 alpha          100 NO ZUZI       \n",
        "02 0100  0102  002 beta           104 STARTED       ", "(127.0.0.1:", "1 bad or unknown packets."}) {
    EXPECT_NE(l.find(line), std::string::npos) << line << "\n---\n" << l;
  }
}

TEST_F(Operator, PingAsksEveryConnectionThatIsNotAUnit) {
  Console c = Register("proj", 1);
  auto unit = Join("proj", "u1", &c);
  ASSERT_TRUE(unit);
  qs_->process().Write("P");
  auto ping = c.peer->Recv();
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->header.code, MSG_PING);
  c.peer->Send(MSG_PING);
  EXPECT_TRUE(Saw("sending ping to connection 0 "));
  EXPECT_TRUE(Saw("received 16 msg:ping received"));
  Message none;
  EXPECT_EQ(unit->RecvWithStatus(none, 200).status, RecvStatus::kTimeout);
}

// A connection still registering its unit is pinged as any that is not a unit, and the ping waits
// until the registration is over. Then it is a unit: it is not sent the ping, and the round goes on.
TEST_F(Operator, APingForAConnectionThatBecomesAUnitGoesOnToTheNext) {
  Console a = Register("proj", 1);  // slot 0, its unit's entry slot 1
  auto unit = Connect();            // slot 2
  unit->SendText(MSG_UNIT_REGISTER, 0, 0, "proj");
  auto proid = unit->Recv();
  ASSERT_TRUE(proid && proid->header.code == MSG_UNIT_PROID);
  Console b = Register("other", 0);  // slot 3
  qs_->process().Write("P");
  auto ping = a.peer->Recv();
  ASSERT_TRUE(ping && ping->header.code == MSG_PING);
  a.peer->Send(MSG_PING);
  ASSERT_TRUE(Saw("sending ping to connection 2 "));
  unit->SendText(MSG_UNIT_REGISTER, proid->header.dst, QS_ADDRESS, "u1");
  auto accepted = unit->Recv();
  ASSERT_TRUE(accepted && accepted->header.code == MSG_UNIT_ACCEPTED);
  ASSERT_TRUE(a.State());
  ping = b.peer->Recv(1000);
  ASSERT_TRUE(ping);
  EXPECT_EQ(ping->header.code, MSG_PING);
  b.peer->Send(MSG_PING);
  Message none;
  EXPECT_EQ(unit->RecvWithStatus(none, 200).status, RecvStatus::kTimeout) << none.header.code;
}

struct Stop {
  const char* what;
  int signal;  // 0: the ESC key
};

void PrintTo(const Stop& param, std::ostream* os) {
  *os << param.what;
}

class Ending : public QsTest, public ::testing::WithParamInterface<Stop> {};

TEST_P(Ending, ClosesEverythingAndExitsWithZero) {
  Console c = Register("proj", 1);
  auto unit = Join("proj", "u1", &c);
  ASSERT_TRUE(unit);
  if (GetParam().signal == 0)
    qs_->process().Write("\x1b");
  else
    qs_->process().Signal(GetParam().signal);
  EXPECT_TRUE(Saw("ESC"));
  EXPECT_TRUE(Saw("select() interupted"));
  EXPECT_TRUE(Saw("ZUZI done!"));
  EXPECT_EQ(qs_->process().Wait(5000), 0);
  // The peers see their connections end, with no message first.
  EXPECT_TRUE(c.peer->WaitClosed());
  EXPECT_TRUE(unit->WaitClosed());
}

INSTANTIATE_TEST_SUITE_P(Operator, Ending,
                         ::testing::Values(Stop{"Esc", 0}, Stop{"Sigint", SIGINT}, Stop{"Sigterm", SIGTERM}),
                         [](const auto& param_info) { return std::string(param_info.param.what); });

TEST_F(Operator, EndOfInputStopsTheKeysButNotTheServer) {
  qs_->process().CloseStdin();
  EXPECT_TRUE(Saw("."));
  Console c = Register("proj", 1);
  EXPECT_EQ(c.proid, 0x0100);
  EXPECT_TRUE(qs_->process().Running());
}

TEST_F(Operator, FortyFirstConnectionIsClosedAtOnce) {
  std::vector<std::unique_ptr<testkit::RawPeer>> peers;
  for (int i = 0; i < 40; ++i) {
    peers.push_back(Connect());
    ASSERT_TRUE(Saw("Accepted connection from 127.0.0.1"));
  }
  auto extra = Connect();
  EXPECT_TRUE(Saw("too many connctions"));
  Message m;
  EXPECT_EQ(extra->RecvWithStatus(m).status, RecvStatus::kClosed);
  // A connection that goes without a word leaves no trace but the close.
  peers.back()->Close();
  EXPECT_TRUE(Saw("CloseConnection()"));
  EXPECT_NE(KeysUntil("L", "bad or unknown packets.").find("39 Connections:"), std::string::npos);
}

TEST(OperatorCommandLine, HelpAndBadArguments) {
  testkit::Process help(testkit::BinPath("ztrqs"), {"--help"});
  EXPECT_TRUE(help.WaitFor("Usage: ztrqs [--port N]"));
  EXPECT_EQ(help.Wait(), 0);
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--port", "70000"}, {"--port", "x"}, {"--bogus"}}) {
    testkit::Process bad(testkit::BinPath("ztrqs"), args);
    EXPECT_TRUE(bad.WaitFor("ztrqs: ")) << args.back();
    EXPECT_EQ(bad.Wait(), 2) << args.back();
  }
}

TEST(OperatorStartUp, PortInUseEndsAfterTheReleaseSteps) {
  const uint16_t port = testkit::FreePort();
  testkit::Process first(testkit::BinPath("ztrqs"), {"--port", std::to_string(port)});
  ASSERT_TRUE(first.WaitFor("listen done.."));
  testkit::Process second(testkit::BinPath("ztrqs"), {"--port", std::to_string(port)});
  EXPECT_TRUE(second.WaitFor("Zenthra Queue Server   Build 1.10"));
  EXPECT_TRUE(second.WaitFor("bind() - error, nr 98"));
  EXPECT_TRUE(second.WaitFor("ZUZI done!"));
  // The failure shows in the exit code too, so a script that starts the server sees it; stdin is no
  // terminal, so no key is awaited first.
  EXPECT_EQ(second.Wait(), 1);
}

}  // namespace
}  // namespace qstest
