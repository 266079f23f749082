// The unit library against a scripted queue server: each test's script plays the server's side of
// the exchanges and checks what the library sends, including the orders that a real server only
// produces by chance (a BYE, a key or a command arriving before a reply).
#include "zenthra/unit.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "common/framing.h"
#include "platform/net.h"
#include "platform/spin_wait.h"
#include "testkit/raw_peer.h"
#include "unit/src/scoped_env.h"

using namespace common;

namespace {

using zenthra::Status;
constexpr uint16_t kProid = 0x0300;
constexpr uint16_t kMe = 0x0302;

// One connection's worth of server: the script runs in its own thread against the accepted socket.
class FakeServer {
 public:
  using Script = std::function<void(FakeServer&)>;
  explicit FakeServer(Script script) {
    int err = 0;
    listen_fd_ = platform::TcpListen(0, 1, nullptr, &err);
    port_ = platform::LocalPort(listen_fd_);
    thread_ = std::thread([this, script] {
      fd_ = platform::TcpAccept(listen_fd_, nullptr, nullptr, nullptr);
      if (fd_ >= 0) script(*this);
      platform::CloseSocket(fd_);
    });
  }
  ~FakeServer() {
    thread_.join();
    platform::CloseSocket(listen_fd_);
  }
  uint16_t port() const { return port_; }

  // The next message from the unit; a test failure when it is not code.
  Message Expect(uint16_t code) {
    Message m;
    RecvResult r = MsgRecv(fd_, m, 5000);
    EXPECT_TRUE(r.ok()) << "waiting for " << MessageName(code) << ": " << RecvStatusText(r.status);
    EXPECT_EQ(m.header.code, code);
    return m;
  }
  void Send(uint16_t code, uint16_t dst = kMe, const void* payload = nullptr, uint16_t len = 0,
            uint16_t src = QS_ADDRESS) {
    MsgSend(fd_, code, 0, src, dst, payload, len);
  }
  void SendAck(int32_t result) { Send(MSG_ACK, kMe, &result, sizeof result); }
  // The unit's step 1 and step 2, accepted.
  void Accept() {
    Expect(MSG_UNIT_REGISTER);
    Send(MSG_UNIT_PROID, kProid);
    Expect(MSG_UNIT_REGISTER);
    Send(MSG_UNIT_ACCEPTED, kMe);
  }
  // A report that parks: MSG_WAIT, then the unit's one answer.
  void Park(uint16_t report) {
    Expect(report);
    Send(MSG_WAIT);
    Expect(MSG_ACK);
  }
  // True when the unit sends nothing more and closes.
  bool ExpectClosed() {
    Message m;
    RecvResult r = MsgRecv(fd_, m, 5000);
    EXPECT_EQ(r.status, RecvStatus::kClosed) << "got " << MessageName(m.header.code);
    return r.status == RecvStatus::kClosed;
  }

  int fd_ = -1;

 private:
  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
};

std::unique_ptr<zenthra::Unit> Connect(const FakeServer& server, Status* status = nullptr,
                                       zenthra::Options options = {}) {
  zenthra::UnitArgs args{"127.0.0.1", server.port(), "proj", "worker", 1};
  std::unique_ptr<zenthra::Unit> unit;
  Status s = zenthra::Unit::Register(args, &unit, options);
  if (status != nullptr) *status = s;
  return unit;
}

TEST(UnitArgs, TakesTheLastFour) {
  const char* ok[] = {"prog", "-v", "7", "10.0.0.1", "2001", "proj", "u1"};
  zenthra::UnitArgs args;
  ASSERT_EQ(zenthra::ParseUnitArgs(7, ok, &args), Status::kOk);
  EXPECT_EQ(args.server, "10.0.0.1");
  EXPECT_EQ(args.port, 2001);
  EXPECT_EQ(args.project, "proj");
  EXPECT_EQ(args.unit, "u1");
  EXPECT_EQ(args.own_argc, 3);

  struct Case {
    const char* port;
    const char* project;
    const char* unit;
  };
  const Case bad[] = {{"0", "p", "u"},    {"65536", "p", "u"},
                      {"20x1", "p", "u"}, {"", "p", "u"},
                      {"2001", "", "u"},  {"2001", "p", "abcdefghijklmnopqrstu"},
                      {"-1", "p", "u"},   {"2001", "abcdefghijklmnopqrstu", "u"}};
  for (const Case& c : bad) {
    const char* argv[] = {"prog", "localhost", c.port, c.project, c.unit};
    EXPECT_EQ(zenthra::ParseUnitArgs(5, argv, &args), Status::kBadArguments) << c.port << " " << c.unit;
  }
  const char* few[] = {"prog", "localhost", "2001", "proj"};
  EXPECT_EQ(zenthra::ParseUnitArgs(4, few, &args), Status::kBadArguments);
}

TEST(UnitRegister, SendsProjectThenNameUnderTheGivenProid) {
  FakeServer server([](FakeServer& s) {
    Message m = s.Expect(MSG_UNIT_REGISTER);
    EXPECT_EQ(testkit::PayloadText(m), "proj");
    EXPECT_EQ(m.header.len, 5);
    s.Send(MSG_UNIT_PROID, kProid);
    m = s.Expect(MSG_UNIT_REGISTER);
    EXPECT_EQ(m.header.src, kProid);
    EXPECT_EQ(testkit::PayloadText(m), "worker");
    s.Send(MSG_UNIT_ACCEPTED, kMe);
    s.ExpectClosed();
  });
  Status status;
  auto unit = Connect(server, &status);
  ASSERT_EQ(status, Status::kOk);
  EXPECT_EQ(unit->address(), kMe);
  EXPECT_EQ(unit->project_id(), kProid);
  EXPECT_EQ(unit->unit_id(), 2);
  EXPECT_EQ(unit->AddressOf(7), 0x0307);
}

TEST(UnitRegister, RefusalAtEitherStepIsReported) {
  for (int step = 1; step <= 2; ++step) {
    FakeServer server([step](FakeServer& s) {
      s.Expect(MSG_UNIT_REGISTER);
      if (step == 2) {
        s.Send(MSG_UNIT_PROID, kProid);
        s.Expect(MSG_UNIT_REGISTER);
      }
      s.Send(MSG_UNIT_REFUSED, 0);
    });
    Status status;
    auto unit = Connect(server, &status);
    EXPECT_EQ(status, Status::kRefused) << "step " << step;
    EXPECT_EQ(unit, nullptr);
  }
}

TEST(UnitRegister, NoServerIsAConnectFailure) {
  int err = 0;
  int fd = platform::TcpListen(0, 1, nullptr, &err);
  uint16_t port = platform::LocalPort(fd);
  platform::CloseSocket(fd);
  zenthra::UnitArgs args{"127.0.0.1", port, "proj", "worker", 1};
  std::unique_ptr<zenthra::Unit> unit;
  EXPECT_EQ(zenthra::Unit::Register(args, &unit), Status::kConnectFailed);
}

TEST(UnitSend, TellsWhetherThePacketWasStored) {
  FakeServer server([](FakeServer& s) {
    s.Accept();
    Message m = s.Expect(MSG_PACKET);
    EXPECT_EQ(m.header.src, kMe);
    EXPECT_EQ(m.header.dst, 0x0301);
    EXPECT_EQ(m.header.flags, PKT_REPLACE);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m.payload), m.header.len), "abc");
    s.SendAck(PKT_NO_ROOM);
    s.Expect(MSG_PACKET);
    s.Send(MSG_ACK);  // a plain ACK: stored
    m = s.Expect(MSG_BROADCAST);
    EXPECT_EQ(m.header.src, kMe);
    EXPECT_EQ(m.header.len, 0);
    s.SendAck(PKT_STORED);
  });
  auto unit = Connect(server);
  ASSERT_NE(unit, nullptr);
  zenthra::StoreResult why{};
  EXPECT_EQ(unit->Send(0x0301, "abc", 3, zenthra::kReplace, &why), Status::kNotStored);
  EXPECT_EQ(why, zenthra::StoreResult::kNoRoom);
  EXPECT_EQ(unit->Send(0x0301, "abc", 3), Status::kOk);
  EXPECT_EQ(unit->Broadcast(nullptr, 0, &why), Status::kOk);
  EXPECT_EQ(why, zenthra::StoreResult::kStored);
  std::string big(zenthra::kMaxPacketData + 1, 'x');
  EXPECT_EQ(unit->Send(0x0301, big.data(), big.size()), Status::kTooLarge);
}

TEST(UnitPrint, LongTextIsSplitNeverCut) {
  std::string text;
  for (int i = 0; text.size() < 5000; ++i) text += "line " + std::to_string(i) + "\n";
  FakeServer server([&text](FakeServer& s) {
    s.Accept();
    std::string got;
    while (got.size() < text.size()) {
      Message m = s.Expect(MSG_SCREEN_TEXT);
      if (m.header.code != MSG_SCREEN_TEXT) return;
      EXPECT_LE(m.header.len, kMaxPayload);
      EXPECT_EQ(m.payload[m.header.len - 1], 0);  // each piece carries its zero byte
      got += testkit::PayloadText(m);
      s.Send(MSG_ACK);
    }
    EXPECT_EQ(got, text);
  });
  auto unit = Connect(server);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->Print("%s", text.c_str()), Status::kOk);
}

TEST(UnitUnsolicited, KeyAndByeBeforeAReplyAreKeptNotTakenForIt) {
  FakeServer server([](FakeServer& s) {
    s.Accept();
    s.Expect(MSG_SCREEN_TEXT);
    int32_t key = 'q';
    s.Send(MSG_KEY, kMe, &key, sizeof key);
    s.Send(MSG_ACK);
    // The kept key is read without a SCANF report.
    s.Expect(MSG_UNIT_RUNNING);
    s.Send(MSG_BYE, kProid);
    s.Send(MSG_ACK);
    s.ExpectClosed();
  });
  auto unit = Connect(server);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->Print("x"), Status::kOk);
  int key = 0;
  EXPECT_EQ(unit->ReadKey(&key), Status::kOk);
  EXPECT_EQ(key, 'q');
  EXPECT_EQ(unit->ReportRunning(), Status::kBye);
  EXPECT_TRUE(unit->bye_received());
  // After BYE nothing more goes to the server.
  zenthra::Packet p;
  EXPECT_EQ(unit->Receive(zenthra::kAnySource, &p), Status::kBye);
  EXPECT_EQ(unit->Finish(Status::kBye), 0);
  unit->Close();
}

TEST(UnitReceive, WaitsThroughPauseAndAsksAgainAfterRun) {
  FakeServer server([](FakeServer& s) {
    s.Accept();
    // Nothing stored and no waiting: NO_PACKET.
    Message m = s.Expect(MSG_PACKET_REQUEST);
    EXPECT_EQ(m.header.flags, PKT_NOWAIT);
    EXPECT_EQ(m.header.src, 0x0301);
    s.Send(MSG_NO_PACKET);
    // A blocking request parks; PAUSE arrives first, then RUN, then the request is made again.
    m = s.Expect(MSG_PACKET_REQUEST);
    EXPECT_EQ(m.header.flags, 0);
    s.Send(MSG_WAIT);
    s.Expect(MSG_ACK);
    s.Send(MSG_PAUSE, kMe, nullptr, 0, kProid);
    s.Park(MSG_UNIT_PAUSED);
    s.Send(MSG_RUN, kMe, nullptr, 0, kProid);
    s.Expect(MSG_UNIT_RUNNING);
    s.Send(MSG_ACK);
    m = s.Expect(MSG_PACKET_REQUEST);
    EXPECT_EQ(m.header.src, ANY_SOURCE);
    s.Send(MSG_WAIT);
    s.Expect(MSG_ACK);
    MsgSend(s.fd_, MSG_PACKET, PKT_REPLACE, 0x0305, kMe, "hello", 5);
  });
  auto unit = Connect(server);
  ASSERT_NE(unit, nullptr);
  zenthra::Packet p;
  EXPECT_EQ(unit->Receive(0x0301, &p, zenthra::Wait::kNoWait), Status::kNoPacket);
  ASSERT_EQ(unit->Receive(zenthra::kAnySource, &p), Status::kOk);
  EXPECT_EQ(p.src, 0x0305);
  EXPECT_EQ(p.flags, PKT_REPLACE);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p.data), p.len), "hello");
}

TEST(UnitCommands, PollActsOnAQueuedCommandWithoutTakingPackets) {
  FakeServer server([](FakeServer& s) {
    s.Accept();
    // Asking "from" the project's own address matches only console commands.
    Message m = s.Expect(MSG_PACKET_REQUEST);
    EXPECT_EQ(m.header.src, kProid);
    EXPECT_EQ(m.header.flags, PKT_NOWAIT);
    s.Send(MSG_NO_PACKET);
    s.Expect(MSG_PACKET_REQUEST);
    s.Send(MSG_WAIT);
    s.Expect(MSG_ACK);
    s.Send(MSG_PAUSE, kMe, nullptr, 0, kProid);
    s.Park(MSG_UNIT_PAUSED);
    s.Send(MSG_PAUSE, kMe, nullptr, 0, kProid);  // a second PAUSE: still paused, reported again
    s.Park(MSG_UNIT_PAUSED);
    s.Send(MSG_RUN, kMe, nullptr, 0, kProid);
    s.Expect(MSG_UNIT_RUNNING);
    s.Send(MSG_ACK);
  });
  auto unit = Connect(server);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->Poll(), Status::kOk);
  EXPECT_EQ(unit->Poll(), Status::kOk);
}

TEST(UnitKeys, ReadLineInScanfWithBackspaceAndCrLf) {
  FakeServer server([](FakeServer& s) {
    s.Accept();
    s.Park(MSG_UNIT_SCANF);
    for (int32_t key : {'a', 'x', '\b', 'b', '\r', '\n', 'c'}) s.Send(MSG_KEY, kMe, &key, sizeof key);
    s.Expect(MSG_UNIT_RUNNING);
    int32_t enter = '\r';
    s.Send(MSG_KEY, kMe, &enter, sizeof enter);  // typed before the reply: kept for the next line
    s.Send(MSG_ACK);
  });
  auto unit = Connect(server);
  ASSERT_NE(unit, nullptr);
  std::string line;
  ASSERT_EQ(unit->ReadLine(&line), Status::kOk);
  EXPECT_EQ(line, "ab");
  // The LF of CR LF does not end a second, empty line; "c" and the kept CR make the next one.
  ASSERT_EQ(unit->ReadLine(&line), Status::kOk);
  EXPECT_EQ(line, "c");
}

TEST(UnitCommands, StopDeliveredDuringAReplyWaitStopsTheUnit) {
  FakeServer server([](FakeServer& s) {
    s.Accept();
    s.Expect(MSG_SCREEN_TEXT);
    s.Send(MSG_STOP, kMe, nullptr, 0, kProid);
    s.Send(MSG_ACK);
    s.Park(MSG_UNIT_STOPPED);
    // Printing still works when stopped; waiting for the end ends with BYE.
    s.Expect(MSG_SCREEN_TEXT);
    s.Send(MSG_ACK);
    s.Send(MSG_RUN, kMe, nullptr, 0, kProid);
    s.Park(MSG_UNIT_STOPPED);
    s.Send(MSG_BYE, kProid);
    s.ExpectClosed();
  });
  auto unit = Connect(server);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->Print("working\n"), Status::kStopped);
  EXPECT_TRUE(unit->stopped());
  EXPECT_EQ(unit->Send(0x0301, "x", 1), Status::kStopped);
  EXPECT_EQ(unit->Print("stopped\n"), Status::kStopped);
  EXPECT_EQ(unit->Finish(Status::kStopped), 0);
  unit->Close();
}

TEST(UnitBarrier, AnnounceSendsTheMemberListAndArriveWaitsForRun) {
  FakeServer server([](FakeServer& s) {
    s.Accept();
    Message m = s.Expect(MSG_BARRIER);
    EXPECT_EQ(testkit::PayloadText(m), "b1");
    s.Send(MSG_BARRIER);
    m = s.Expect(MSG_BARRIER);
    ASSERT_EQ(m.header.len, 6);
    uint16_t list[3];
    std::memcpy(list, m.payload, sizeof list);
    EXPECT_EQ(list[0], 2);
    EXPECT_EQ(list[1], 1);
    EXPECT_EQ(list[2], 4);
    s.Send(MSG_ACK);
    s.Park(MSG_UNIT_AT_BARRIER);
    s.Send(MSG_RUN, kMe, nullptr, 0, kProid);
    s.Expect(MSG_UNIT_RUNNING);
    s.Send(MSG_ACK);
    // All units (count 0), refused: the table is full.
    s.Expect(MSG_BARRIER);
    s.Send(MSG_BARRIER);
    m = s.Expect(MSG_BARRIER);
    EXPECT_EQ(m.header.len, 2);
    EXPECT_EQ(m.PayloadAs<uint16_t>(99), 0);
    s.Send(MSG_BARRIER_REFUSED);
    s.Expect(MSG_BARRIER_EXIT);
    s.Send(MSG_ACK);
  });
  auto unit = Connect(server);
  ASSERT_NE(unit, nullptr);
  const uint16_t members[] = {1, 4};
  EXPECT_EQ(unit->Barrier("b1", members), Status::kOk);
  EXPECT_EQ(unit->BarrierAnnounce("b2"), Status::kRefused);
  EXPECT_EQ(unit->BarrierLeave(), Status::kOk);
  EXPECT_EQ(unit->BarrierAnnounce("twelve_chars"), Status::kTooLarge);
}

// What needs no answer from the server does not wait for one: the member list leaves with the name,
// the answer to MSG_WAIT with the report, and a released member goes on before the ACK of its
// running report, which is then taken ahead of the next reply (and waited for by a close).
TEST(UnitBarrier, WhatNeedsNoAnswerLeavesWithoutWaitingForOne) {
  FakeServer server([](FakeServer& s) {
    s.Accept();
    for (int round = 0; round < 2; ++round) {
      s.Expect(MSG_BARRIER);
      s.Expect(MSG_BARRIER);  // the list, before the name was answered
      s.Send(MSG_BARRIER);
      s.Send(MSG_ACK);
      s.Expect(MSG_UNIT_AT_BARRIER);
      s.Expect(MSG_ACK);  // the answer to a MSG_WAIT not yet sent
      s.Send(MSG_WAIT);
      s.Send(MSG_RUN, kMe, nullptr, 0, kProid);
      s.Expect(MSG_UNIT_RUNNING);
      if (round == 0) {
        s.Expect(MSG_PACKET);  // the unit went on before the running report was answered
        s.Send(MSG_ACK);       // that answer, then the packet's
        s.SendAck(PKT_NO_ROOM);
      } else {
        s.Send(MSG_ACK);
      }
    }
    s.ExpectClosed();  // not reset by an ACK left unread
  });
  auto unit = Connect(server);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->Barrier("b1"), Status::kOk);
  zenthra::StoreResult why{};
  EXPECT_EQ(unit->Send(0x0301, "abc", 3, zenthra::kReplace, &why), Status::kNotStored);
  EXPECT_EQ(why, zenthra::StoreResult::kNoRoom);
  EXPECT_EQ(unit->Barrier("b1"), Status::kOk);
  // Long enough for the last ACK to arrive unread, were the close not to wait for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  unit.reset();
}

TEST(UnitErrors, SilenceIsATimeoutAndAClosedServerALostConnection) {
  FakeServer silent([](FakeServer& s) {
    s.Accept();
    s.Expect(MSG_UNIT_RUNNING);
    s.ExpectClosed();  // no answer; the library gives up and closes
  });
  zenthra::Options quick;
  quick.reply_timeout_ms = 200;
  auto unit = Connect(silent, nullptr, quick);
  ASSERT_NE(unit, nullptr);
  EXPECT_EQ(unit->ReportRunning(), Status::kTimeout);
  EXPECT_EQ(unit->Print("x"), Status::kConnectionLost);

  FakeServer closing([](FakeServer& s) {
    s.Accept();
    s.Expect(MSG_PACKET_REQUEST);
    s.Send(MSG_WAIT);
    s.Expect(MSG_ACK);
  });
  auto parked = Connect(closing);
  ASSERT_NE(parked, nullptr);
  zenthra::Packet p;
  EXPECT_EQ(parked->Receive(zenthra::kAnySource, &p), Status::kConnectionLost);
  parked->Close();
  EXPECT_EQ(parked->ReportRunning(), Status::kConnectionLost);
}

// A server that closes every connection unanswered, as one whose allow-list leaves this host out
// does, is named as such after a few tries, not after the forty a full table is given.
TEST(UnitRegister, AServerThatClosesUnansweredIsARefusalAfterAFewTries) {
  int err = 0;
  int listen_fd = platform::TcpListen(0, 8, nullptr, &err);
  ASSERT_GE(listen_fd, 0);
  const uint16_t port = platform::LocalPort(listen_fd);
  int accepted = 0;
  std::thread closer([&] {
    for (;;) {
      int fd = platform::TcpAccept(listen_fd, nullptr, nullptr, nullptr);
      if (fd < 0) return;
      ++accepted;
      platform::CloseSocket(fd);
    }
  });
  zenthra::UnitArgs args{"127.0.0.1", port, "proj", "worker", 1};
  std::unique_ptr<zenthra::Unit> unit;
  EXPECT_EQ(zenthra::Unit::Register(args, &unit), Status::kNotAllowed);
  EXPECT_EQ(unit, nullptr);
  EXPECT_STREQ(zenthra::StatusText(Status::kNotAllowed),
               "refused by the queue server (not in its ZENTHRA_QS_ALLOW?)");
  shutdown(listen_fd, SHUT_RDWR);
  closer.join();
  platform::CloseSocket(listen_fd);
  EXPECT_LE(accepted, 8);
}

}  // namespace

TEST(UnitSpin, TheCallersChoiceThenTheEnvironmentThenTheDefault) {
  struct Case {
    int option;
    const char* env;
    int expected;  // -1: the library's default for this machine
  };
  const Case cases[] = {
      {7, "300", 7},  {0, "300", 0},     {20000, nullptr, platform::kMaxSpinUs},
      {-1, "0", 0},   {-1, "25", 25},    {-1, "junk", -1},
      {-1, "-5", -1}, {-1, nullptr, -1},
  };
  for (const Case& c : cases) {
    unittest::ScopedEnv env("ZENTHRA_UNIT_SPIN_US", c.env);
    FakeServer server([](FakeServer& s) { s.Accept(); });
    zenthra::Options options;
    options.spin_us = c.option;
    auto unit = Connect(server, nullptr, options);
    ASSERT_NE(unit, nullptr);
    const int expected = c.expected >= 0 ? c.expected : platform::DefaultSpinUs(zenthra::kSpinUs);
    EXPECT_EQ(unit->spin_us(), expected) << c.option << " " << (c.env ? c.env : "(unset)");
  }
}

// A busy wait changes when the library sleeps, never what it reads: replies that come at once, one
// that comes long after the busy wait gave up (the waits after it sleep at once), and quick ones
// again, the same with and without it.
TEST(UnitSpin, SlowAndQuickRepliesReadTheSameWithAndWithoutIt) {
  for (int spin_us : {0, 200}) {
    FakeServer server([](FakeServer& s) {
      s.Accept();
      for (int i = 0; i < 6; ++i) {
        Message m = s.Expect(MSG_PACKET);
        if (i == 2) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        s.SendAck(PKT_STORED);
        m = s.Expect(MSG_PACKET_REQUEST);
        if (i == 3) {
          s.Send(MSG_WAIT);
          s.Expect(MSG_ACK);
          std::this_thread::sleep_for(std::chrono::milliseconds(30));
        }
        const int32_t value = 100 + i;
        s.Send(MSG_PACKET, kMe, &value, sizeof value, 0x0301);
      }
    });
    zenthra::Options options;
    options.spin_us = spin_us;
    auto unit = Connect(server, nullptr, options);
    ASSERT_NE(unit, nullptr);
    for (int i = 0; i < 6; ++i) {
      const int32_t out = i;
      ASSERT_EQ(unit->Send(0x0301, &out, sizeof out), Status::kOk) << spin_us << " " << i;
      zenthra::Packet p;
      ASSERT_EQ(unit->Receive(0x0301, &p), Status::kOk) << spin_us << " " << i;
      int32_t value = 0;
      std::memcpy(&value, p.data, sizeof value);
      EXPECT_EQ(value, 100 + i);
      EXPECT_EQ(p.src, 0x0301);
    }
  }
}
