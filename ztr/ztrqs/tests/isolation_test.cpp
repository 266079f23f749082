// Nothing one peer does holds up the others: a turn that serves many registrations at once, a peer
// that reads nothing, consoles that answer late or never.
#include <arpa/inet.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

using Clock = std::chrono::steady_clock;

uint16_t LocalPort(const testkit::RawPeer& peer) {
  sockaddr_in local{};
  socklen_t size = sizeof local;
  getsockname(peer.fd(), reinterpret_cast<sockaddr*>(&local), &size);
  return ntohs(local.sin_port);
}

// The state letter of /proc/PID/stat (after the parenthesised name).
char ProcessState(const std::string& stat_path) {
  std::ifstream in(stat_path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close == std::string::npos || close + 2 >= text.size() ? '?' : text[close + 2];
}

class Isolation : public QsTest {
 protected:
  // Two units of a project of their own that pass a packet back and forth; nobody is its console.
  void StartProbe() {
    Register("probe", 2).peer->Close();
    ASSERT_TRUE(Saw("CloseConnection()"));
    probe_a_ = Join("probe", "u1", nullptr, &a_);
    probe_b_ = Join("probe", "u2", nullptr, &b_);
    ASSERT_TRUE(probe_a_ && probe_b_);
  }
  // One round trip: a sends to b, b takes it, sends it back, a takes it. False when an answer did
  // not come.
  bool ProbeRoundTrip() {
    for (auto [from, to, src, dst] : {std::tuple{probe_a_.get(), probe_b_.get(), a_, b_},
                                      std::tuple{probe_b_.get(), probe_a_.get(), b_, a_}}) {
      from->Send(MSG_PACKET, src, dst, "probe", 5);
      auto ack = from->Recv(5000);
      if (!ack || ack->header.code != MSG_ACK) return false;
      auto packet = Request(*to, src);
      if (!packet || packet->header.code != MSG_PACKET) return false;
    }
    return true;
  }
  // Round trips for the time while others misbehave; the longest time between two in ms.
  int64_t LongestProbeGapMs(int duration_ms) {
    const auto end = Clock::now() + std::chrono::milliseconds(duration_ms);
    auto last = Clock::now();
    int64_t longest = 0;
    for (int i = 0; i < 1000000 && Clock::now() < end; ++i) {
      EXPECT_TRUE(ProbeRoundTrip()) << "round trip " << i;
      if (HasFailure()) break;
      const auto now = Clock::now();
      longest = std::max<int64_t>(longest,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(now - last).count());
      last = now;
    }
    return longest;
  }
  // A gap of this order is a stall: a round trip takes well under a millisecond.
  static constexpr int64_t kStallMs = 250;

  std::unique_ptr<testkit::RawPeer> probe_a_, probe_b_;
  uint16_t a_ = 0, b_ = 0;

  // Waits until the server has accepted the peer's connection.
  void ExpectAccepted(const testkit::RawPeer& peer) {
    ASSERT_TRUE(Saw("Accepted connection from 127.0.0.1: " + std::to_string(LocalPort(peer)))) << qs_->Tail();
  }
  // The server stopped while the peers write, so that it finds everything in one wait.
  struct Stopped {
    testkit::Process& server;
    explicit Stopped(testkit::Process& p) : server(p) {
      server.Signal(SIGSTOP);
      // The signal is delivered on the way: a turn the server is in would serve part of the bytes.
      const std::string stat = "/proc/" + std::to_string(server.pid()) + "/stat";
      for (int i = 0; i < 200 && ProcessState(stat) != 'T'; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      EXPECT_EQ(ProcessState(stat), 'T');
    }
    ~Stopped() { server.Signal(SIGCONT); }
  };
};

// Registrations of two projects served in one turn: the slots the first project's programs leave
// are taken by the second's definitions and then by its programs. Every one is answered.
TEST_F(Isolation, RegistrationsOfSeveralProjectsInOneTurnAreAllAnswered) {
  constexpr int kUnits = 12;
  Console first = Register("first", kUnits);
  std::vector<std::unique_ptr<testkit::RawPeer>> first_units, second_units;
  for (int i = 0; i < kUnits; ++i) first_units.push_back(Connect());
  Console second;
  second.peer = Connect();
  auto def = ProjectDefinition(kUnits, "second");
  second.peer->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), static_cast<uint16_t>(def.size()));
  auto accepted = second.peer->Recv();
  ASSERT_TRUE(accepted && accepted->header.code == MSG_PROJECT_ACCEPTED);
  second.proid = accepted->PayloadAs<uint16_t>();
  for (int i = 0; i < kUnits; ++i) second_units.push_back(Connect());
  for (auto& peer : second_units) ExpectAccepted(*peer);

  {
    Stopped stopped(qs_->process());
    for (int i = 0; i < kUnits; ++i) {
      const std::string name = "u" + std::to_string(i + 1);
      first_units[i]->SendText(MSG_UNIT_REGISTER, 0, 0, "first");
      first_units[i]->SendText(MSG_UNIT_REGISTER, first.proid, QS_ADDRESS, name);
      second.peer->SendRecord(MSG_UNIT_DEFINITION, second.proid, QS_ADDRESS,
                              Unit(name, static_cast<uint16_t>(i + 1)));
    }
    for (int i = 0; i < kUnits; ++i) {
      second_units[i]->SendText(MSG_UNIT_REGISTER, 0, 0, "second");
      second_units[i]->SendText(MSG_UNIT_REGISTER, second.proid, QS_ADDRESS, "u" + std::to_string(i + 1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // every byte is in the server's sockets
  }

  for (int i = 0; i < kUnits; ++i) {
    auto ack = second.peer->Recv();
    ASSERT_TRUE(ack) << "definition " << i;
    EXPECT_EQ(AckValue(*ack), i);
  }
  auto expect_registered = [](std::vector<std::unique_ptr<testkit::RawPeer>>& units, uint16_t proid) {
    for (size_t i = 0; i < units.size(); ++i) {
      SCOPED_TRACE("unit " + std::to_string(i + 1) + " of project " + std::to_string(proid));
      auto m = units[i]->Recv();
      ASSERT_TRUE(m);
      EXPECT_EQ(m->header.code, MSG_UNIT_PROID);
      m = units[i]->Recv();
      ASSERT_TRUE(m);
      EXPECT_EQ(m->header.code, MSG_UNIT_ACCEPTED);
      EXPECT_EQ(m->header.dst, proid + i + 1);
    }
  };
  expect_registered(first_units, first.proid);
  expect_registered(second_units, second.proid);
  for (Console* c : {&first, &second}) {
    for (int i = 0; i < kUnits; ++i) {
      auto state = c->State();
      ASSERT_TRUE(state) << "state " << i << " of project " << c->proid;
      EXPECT_EQ(state->state, UNIT_STARTED);
    }
  }
}

// A peer that sends requests without ever reading the answers is dropped once its output is full;
// the probe's round trips go on meanwhile.
TEST_F(Isolation, APeerThatReadsNothingIsDroppedAloneAndHoldsNobodyUp) {
  StartProbe();
  auto flooder = Connect();
  int small = 4096;
  setsockopt(flooder->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  std::atomic<bool> closed = false;
  std::thread flood([&] {
    std::vector<uint8_t> batch;
    for (int i = 0; i < 1000; ++i) {
      auto m = EncodeMessage(MSG_UPDATE_REQUEST, 0, 0, 0, "none", 5);
      batch.insert(batch.end(), m.begin(), m.end());
    }
    for (int i = 0; i < 300 && !closed; ++i) {  // 300k requests at most
      if (!flooder->SendRaw(batch.data(), batch.size())) closed = true;
    }
  });
  const int64_t gap = LongestProbeGapMs(2500);
  EXPECT_TRUE(Saw("(CONID 0000) dropped: output full"));
  closed = true;
  shutdown(flooder->fd(), SHUT_RDWR);  // a send that still blocks ends with it
  flood.join();
  EXPECT_LT(gap, kStallMs);
}

// A console that answers nothing, and one that answers each notification late, in a project whose
// unit prints without pause: the unit keeps to its console's pace, other projects do not notice.
TEST_F(Isolation, SilentAndSlowConsolesHoldOnlyTheirOwnProjectUp) {
  StartProbe();
  for (const int answer_after_ms : {-1, 200}) {
    SCOPED_TRACE(answer_after_ms < 0 ? "silent console" : "slow console");
    const std::string project = answer_after_ms < 0 ? "silent" : "slow";
    Console console = Register(project, 1);
    auto printer = Join(project, "u1", &console);
    ASSERT_TRUE(printer);
    std::atomic<bool> stop = false;
    std::thread print([&] {
      const std::string line(60, 'x');
      for (int i = 0; i < 100000 && !stop; ++i) {
        printer->SendText(MSG_SCREEN_TEXT, console.proid + 1, QS_ADDRESS, line);
        if (!printer->Recv(200)) continue;  // kept waiting while its console is behind
      }
    });
    std::thread answer([&] {
      for (int i = 0; i < 1000 && !stop && answer_after_ms >= 0; ++i) {
        Message m;
        auto r = console.peer->RecvWithStatus(m, 100);
        if (r.status == RecvStatus::kClosed || r.status == RecvStatus::kError) break;
        if (r.status != RecvStatus::kOk) continue;
        std::this_thread::sleep_for(std::chrono::milliseconds(answer_after_ms));
        console.peer->Send(MSG_ACK);
      }
    });
    const int64_t gap = LongestProbeGapMs(answer_after_ms < 0 ? kPeerTimeoutMs + 1000 : 2000);
    stop = true;
    print.join();
    answer.join();
    EXPECT_LT(gap, kStallMs);
    console.peer->Close();
    printer->Close();
  }
}

// Units of one project that all print long lines in the same turn give their console more than it can
// hold: those served after it fell behind wait, and every line reaches it.
TEST_F(Isolation, LongLinesOfManyUnitsInOneTurnAllReachTheConsole) {
  constexpr int kUnits = 10;  // 10 lines of 2000 bytes: more than a console's held room
  Console console = Register("proj", kUnits);
  std::vector<std::unique_ptr<testkit::RawPeer>> units;
  for (int i = 1; i <= kUnits; ++i) {
    units.push_back(Join("proj", "u" + std::to_string(i), &console));
    ASSERT_TRUE(units.back());
  }
  const std::string line(1999, 'x');
  {
    Stopped stopped(qs_->process());
    for (int i = 0; i < kUnits; ++i)
      units[i]->SendText(MSG_SCREEN_TEXT, static_cast<uint16_t>(console.proid + i + 1), QS_ADDRESS, line);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::vector<bool> seen(kUnits + 1, false);
  for (int i = 0; i < kUnits; ++i) {
    auto m = console.Notification();
    ASSERT_TRUE(m) << "line " << i;
    EXPECT_EQ(m->header.code, MSG_SCREEN_TEXT);
    EXPECT_EQ(m->header.len, line.size() + 1);
    const int from = m->header.src - console.proid;
    ASSERT_TRUE(from >= 1 && from <= kUnits) << m->header.src;
    EXPECT_FALSE(seen[from]) << "unit " << from << " twice";
    seen[from] = true;
  }
  for (auto& u : units) {
    auto ack = u->Recv();
    EXPECT_TRUE(ack && ack->header.code == MSG_ACK);
  }
  EXPECT_EQ(qs_->Output().find("too far behind"), std::string::npos) << qs_->Tail();
}

// An answer that arrived in time counts as in time, however long the server took to come to it.
TEST_F(Isolation, AnAnswerThatArrivedWhileTheServerWasHeldIsNotLate) {
  Console c = Register("proj", 1);
  auto u1 = Join("proj", "u1", &c);
  ASSERT_TRUE(u1);
  u1->Send(MSG_UNIT_RUNNING, static_cast<uint16_t>(c.proid + 1), QS_ADDRESS);
  ASSERT_TRUE(u1->Recv());
  auto running = c.peer->Recv();  // owed an answer from now on
  ASSERT_TRUE(running && running->header.code == MSG_UNIT_STATE);
  {
    Stopped stopped(qs_->process());
    c.peer->Send(MSG_ACK);
    std::this_thread::sleep_for(std::chrono::milliseconds(kPeerTimeoutMs + 300));
  }
  u1->Send(MSG_UNIT_COMPLETED, static_cast<uint16_t>(c.proid + 1), QS_ADDRESS);
  auto completed = c.State();
  ASSERT_TRUE(completed) << qs_->Tail();
  EXPECT_EQ(completed->state, UNIT_COMPLETED);
  EXPECT_EQ(qs_->Output().find("dropped"), std::string::npos) << qs_->Tail();
}

// State reports a console has not been able to take are merged once its held room is full: the newest
// report of a unit replaces the older one, so the console is not dropped and ends with the latest state.
TEST_F(Isolation, StateReportsHeldForALateConsoleAreMergedNewestWins) {
  Console active = Register("proj", 1);
  auto late = Connect();
  auto def = ProjectDefinition(1, "proj");
  late->Send(MSG_PROJECT_DEFINITION, 0, 0, def.data(), static_cast<uint16_t>(def.size()));
  auto exists = late->Recv();
  ASSERT_TRUE(exists && exists->header.code == MSG_PROJECT_EXISTS);
  // More reports than the late console's held room takes (16 KB: some 40 records).
  constexpr int kReports = 100;
  UnitDefinition u1 = Unit("u1", 1);
  for (int i = 1; i <= kReports; ++i) {
    u1.state = static_cast<uint8_t>(i);
    auto ack = active.Command(MSG_UNIT_STATE, u1);
    ASSERT_TRUE(ack && ack->header.code == MSG_ACK) << "report " << i;
    auto state = active.State();
    ASSERT_TRUE(state) << "report " << i;
    EXPECT_EQ(state->state, i);
  }
  int received = 0, last = -1;
  for (int i = 0; i < kReports + 1; ++i) {
    auto m = late->Recv(300);
    if (!m) break;
    ASSERT_EQ(m->header.code, MSG_UNIT_STATE);
    last = RecordOf(*m).state;
    ++received;
    late->Send(MSG_ACK);
  }
  EXPECT_EQ(last, kReports) << "the newest report comes last";
  EXPECT_LT(received, kReports) << "older reports gave way";
  EXPECT_GT(received, 1);
  EXPECT_EQ(qs_->Output().find("too far behind"), std::string::npos) << qs_->Tail();
}

}  // namespace
}  // namespace qstest
