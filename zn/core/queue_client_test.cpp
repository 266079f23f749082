// The queue-server client against the real queue server, through the scripted user interface.
#include "zn/core/queue_client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "platform/net.h"
#include "testkit/free_port.h"
#include "testkit/process.h"
#include "testkit/raw_peer.h"
#include "zn/core/commands.h"
#include "zn/core/scripted_ui.h"
#include "zn/core/unit_screens.h"
#include "zn/core/zncore_testing.h"

using namespace common;
using namespace zn::core;

namespace {

using testkit::RawPeer;

class QueueClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = testkit::FreePort();
    server_ = StartQueueServer(port_);
    ASSERT_NE(server_, nullptr);
    SetProject(c_, "P1", port_, {{"U1", 1}, {"U2", 2}, {"U3", 3}});
  }

  uint16_t port_ = 0;
  std::unique_ptr<testkit::ServerProcess> server_;
  ScriptedUi ui_;
  Console c_{ui_};
};

TEST_F(QueueClientTest, RegisterNewProjectMakesEveryUnitGhostWithABlankScreen) {
  TraceLogMark mark;
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(c_.queue.connected());
  EXPECT_TRUE(ui_.boxes.empty());
  EXPECT_EQ(c_.queue.proid, 0x0100);
  EXPECT_TRUE(mark.Logged("PROID =0100"));
  EXPECT_TRUE(mark.Logged("answer:project accepted sending POID"));
  EXPECT_STREQ(c_.queue.address_text, "127.0.0.1");
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c_.project.units[i].state, UNIT_GHOST);
    ASSERT_NE(c_.screens[i].buffer, nullptr);
    EXPECT_EQ(c_.screens[i].unit_index, i);
    EXPECT_EQ(c_.screens[i].buffer->cell(0, 0), ' ');
  }
  EXPECT_EQ(ui_.notify_fd, c_.queue.fd);  // notifications are on again afterwards

  // A second register while connected does nothing.
  const int fd = c_.queue.fd;
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  EXPECT_EQ(c_.queue.fd, fd);
}

TEST(QueueClientNoServer, RegisterWithTheServerDownShowsTheBoxAndStaysUnconnected) {
  ScriptedUi ui;
  Console c{ui};
  const uint16_t port = testkit::FreePort();
  SetProject(c, "P1", port, {{"U1", 1}});
  TraceLogMark mark;
  DispatchCommand(c, IDM_PROJECT_REGISTER);
  EXPECT_FALSE(c.queue.connected());
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].caption, "Register Project");
  EXPECT_EQ(ui.boxes[0].text,
            "Can not establish connection with ZN Queue Server\n127.0.0.1:" + std::to_string(port));
  EXPECT_EQ(mark.CountStartingWith("connect() error="), 1);
  EXPECT_EQ(c.project.units[0].state, UNIT_NO_SERVER);
  // And F7 can be pressed again.
  DispatchCommand(c, IDM_PROJECT_REGISTER);
  EXPECT_EQ(ui.boxes.size(), 2u);
}

TEST_F(QueueClientTest, AttachingTakesStatesOfItsOwnUnitsAndNeverTheServersRecords) {
  ScriptedUi first_ui;
  Console first{first_ui};
  SetProject(first, "P1", port_, {{"U1", 1}, {"U2", 2}, {"U3", 3}});
  DispatchCommand(first, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(first.queue.connected());
  UnitPeer unit(port_, "P1", "U2");
  ASSERT_TRUE(unit.registered());
  ASSERT_TRUE(unit.Print("hi"));
  ASSERT_TRUE(PumpQueue(first, first_ui, 5000, [&] { return first.project.units[1].state == UNIT_STARTED; }));

  // The same units: their states and screens are taken, and nothing else is shown.
  c_.project.units[1].pos_x = 333;
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(c_.queue.connected());
  ASSERT_EQ(ui_.boxes.size(), 1u);
  EXPECT_EQ(ui_.boxes[0].icon, MsgIcon::kInformation);
  EXPECT_EQ(ui_.boxes[0].text,
            "Project P1 is already registered and active on 127.0.0.1:" + std::to_string(port_) +
                ".\nZN Console will download information from ZUZI and update your project");
  EXPECT_EQ(c_.project.units[0].state, UNIT_GHOST);
  EXPECT_EQ(c_.project.units[1].state, UNIT_STARTED);
  EXPECT_EQ(c_.project.units[1].pos_x, 333);
  ASSERT_NE(c_.screens[1].buffer, nullptr);
  EXPECT_EQ(c_.screens[1].buffer->cells[0], 'h');
  EXPECT_EQ(c_.project.dirty, 0);

  // A console whose file says otherwise keeps its own records, in its order, and is told what differs.
  ScriptedUi other_ui;
  Console other{other_ui};
  SetProject(other, "P1", port_, {{"U3", 3}, {"X", 2}, {"U9", 9}});
  CopyField(other.project.units[0].command_line, "mine --fast");
  DispatchCommand(other, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(other.queue.connected());
  ASSERT_EQ(other_ui.boxes.size(), 2u);
  EXPECT_EQ(other_ui.boxes[1].caption, "Register Project");
  EXPECT_EQ(other_ui.boxes[1].icon, MsgIcon::kWarning);
  EXPECT_EQ(other_ui.boxes[1].text,
            "Project P1 on 127.0.0.1:" + std::to_string(port_) +
                " holds other units than this project.\nThe console keeps its own units and starts nothing "
                "from ZUZI's records:\n\n"
                "unit 3, command line: 'mine --fast' in the file, '' at ZUZI\n"
                "unit 2, name: 'X' in the file, 'U2' at ZUZI\n"
                "unit 9, unit: 'U9' in the file, (none) at ZUZI\n"
                "unit 1, unit: (none) in the file, 'U1' at ZUZI\n");
  ASSERT_EQ(other.project.count, 3);
  EXPECT_EQ(FieldText(other.project.units[0].command_line), "mine --fast");
  EXPECT_EQ(FieldText(other.project.units[1].name), "X");
  EXPECT_EQ(other.project.units[1].state, UNIT_NO_SERVER);  // unit 2 at the server is another unit
  EXPECT_EQ(other.project.units[0].state, UNIT_GHOST);      // same ID and name: its state is taken

  // Project > Refresh compares the same way.
  other_ui.boxes.clear();
  DispatchCommand(other, IDM_PROJECT_REFRESH);
  ASSERT_EQ(other_ui.boxes.size(), 1u);
  EXPECT_EQ(other_ui.boxes[0].caption, "Project Refresh");
  EXPECT_EQ(FieldText(other.project.units[1].name), "X");
}

TEST_F(QueueClientTest, RegisterExistingWithChangesAsksAndHonoursTheAnswer) {
  ScriptedUi first_ui;
  Console first{first_ui};
  SetProject(first, "P1", port_, {{"A", 7}});
  DispatchCommand(first, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(first.queue.connected());

  struct Case {
    std::vector<MsgAnswer> answers;
    bool refreshed;
    size_t boxes;
  };
  // No: disconnect, units kept. Yes, then No to saving: refresh. Yes, then Cancel to saving: disconnect.
  const std::vector<Case> cases = {{{MsgAnswer::kNo}, false, 1},
                                   {{MsgAnswer::kYes, MsgAnswer::kNo}, true, 2},
                                   {{MsgAnswer::kYes, MsgAnswer::kCancel}, false, 2},
                                   {{MsgAnswer::kCancel}, false, 1}};
  for (size_t k = 0; k < cases.size(); ++k) {
    ScriptedUi ui;
    Console c{ui};
    SetProject(c, "P1", port_, {{"X", 1}, {"Y", 2}});
    c.project.dirty = 1;
    ui.answers.assign(cases[k].answers.begin(), cases[k].answers.end());
    DispatchCommand(c, IDM_PROJECT_REGISTER);
    ASSERT_GE(ui.boxes.size(), cases[k].boxes) << k;
    EXPECT_EQ(ui.boxes[0].caption, "Register Project");
    EXPECT_EQ(ui.boxes[0].icon, MsgIcon::kWarning);
    EXPECT_EQ(ui.boxes[0].buttons, MsgButtons::kYesNoCancel);
    EXPECT_NE(ui.boxes[0].text.find("Would you like to download information from ZUZI"), std::string::npos);
    if (cases[k].boxes > 1) {
      EXPECT_EQ(ui.boxes[1].caption, "ZN Console");
    }
    if (cases[k].refreshed) {
      // Attached; the differences are listed and the file's units kept.
      EXPECT_TRUE(c.queue.connected()) << k;
      ASSERT_EQ(ui.boxes.size(), cases[k].boxes + 1) << k;
      EXPECT_NE(ui.boxes.back().text.find("unit 7, unit: (none) in the file, 'A' at ZUZI"),
                std::string::npos);
      ASSERT_EQ(c.project.count, 2) << k;
      EXPECT_EQ(FieldText(c.project.units[0].name), "X");
      DispatchCommand(c, IDM_PROJECT_DISCONNECT);
    } else {
      EXPECT_FALSE(c.queue.connected()) << k;
      EXPECT_EQ(ui.boxes.size(), cases[k].boxes) << k;
      EXPECT_EQ(c.project.count, 2) << k;
      EXPECT_EQ(FieldText(c.project.units[0].name), "X");
    }
  }
}

TEST_F(QueueClientTest, RefusedRegistrationsShowTheProblemAndDisconnect) {
  // Five projects fill the project table.
  std::vector<std::unique_ptr<RawPeer>> peers;
  for (int i = 0; i < 5; ++i) {
    peers.push_back(std::make_unique<RawPeer>(port_));
    uint8_t def[16] = {};
    std::snprintf(reinterpret_cast<char*>(def + 4), 12, "Q%d", i);
    ASSERT_TRUE(peers.back()->Send(MSG_PROJECT_DEFINITION, 0, 0, def, sizeof def));
    auto reply = peers.back()->Recv();
    ASSERT_TRUE(reply.has_value());
    ASSERT_EQ(reply->header.code, MSG_PROJECT_ACCEPTED);
  }
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  EXPECT_FALSE(c_.queue.connected());
  EXPECT_TRUE(ui_.Shown("Register Project", "Huston we've got a problem.\nToo many Projects in ZUZI"));
  EXPECT_EQ(c_.project.units[0].state, UNIT_NO_SERVER);
}

TEST_F(QueueClientTest, ThirtyUnitsAreRefusedWhileElevenConnectionsAreInUse) {
  std::vector<std::unique_ptr<RawPeer>> idle;
  for (int i = 0; i < 10; ++i) idle.push_back(std::make_unique<RawPeer>(port_));
  std::vector<std::pair<std::string, int>> units;
  for (int i = 1; i <= 30; ++i) units.push_back({"U" + std::to_string(i), i});
  SetProject(c_, "BIG", port_, units);
  // The server sees a connection only once it has accepted it; a ping-free way to be sure is time
  // bounded polling of its answer to one of the idle peers.
  ASSERT_TRUE(idle.back()->Send(MSG_REXEC_OK));
  ASSERT_TRUE(idle.back()->Recv().has_value());
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  EXPECT_FALSE(c_.queue.connected());
  EXPECT_TRUE(ui_.Shown("Register Project", "Huston we've got a problem.\nNo connections available"));
}

TEST_F(QueueClientTest, UnregisterEndsInNoZuziAndDisconnects) {
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(c_.queue.connected());
  c_.selected_unit = 0;
  DispatchCommand(c_, IDM_U_VIEW);
  ASSERT_EQ(ui_.open_windows.size(), 1u);
  TraceLogMark mark;
  DispatchCommand(c_, IDM_PROJECT_UNREGISTER);
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return !c_.queue.connected(); }));
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(c_.project.units[i].state, UNIT_NO_SERVER);
    EXPECT_EQ(c_.screens[i].buffer, nullptr);
  }
  EXPECT_TRUE(ui_.open_windows.empty());
  EXPECT_TRUE(mark.Logged("IDM_PROJECT_UNREGISTER:"));
  EXPECT_TRUE(mark.Logged("ProjectUnregister()"));
  EXPECT_TRUE(mark.Logged("U1 - NO ZUZI       "));
  // The notification that ended it disconnected; turning notifications back on then finds no socket.
  const std::vector<std::string> tail(mark.lines().end() - 3, mark.lines().end());
  EXPECT_EQ(tail, (std::vector<std::string>{"ProjectDisconnect()", "UnitsScreensCleanUp()",
                                            "SocketAsyncOn (INVALID_SOCKET)"}));
  // The project is gone from the server: a new registration is accepted afresh.
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  EXPECT_TRUE(c_.queue.connected());
  EXPECT_TRUE(ui_.boxes.empty());
}

TEST_F(QueueClientTest, DisconnectLeavesTheProjectOnTheServer) {
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(c_.queue.connected());
  DispatchCommand(c_, IDM_PROJECT_DISCONNECT);
  EXPECT_FALSE(c_.queue.connected());
  EXPECT_EQ(c_.project.units[2].state, UNIT_NO_SERVER);
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  EXPECT_TRUE(c_.queue.connected());
  ASSERT_EQ(ui_.boxes.size(), 1u);  // attached: the information box, then the refresh
  EXPECT_EQ(c_.project.units[2].state, UNIT_GHOST);
}

TEST_F(QueueClientTest, RefreshWithoutConnectionSaysSo) {
  DispatchCommand(c_, IDM_PROJECT_REFRESH);
  EXPECT_TRUE(ui_.Shown("Project Refresh", "no connection to ZUZI"));
}

TEST_F(QueueClientTest, StateNotificationUpdatesTheUnitAndKeepsItsMapPosition) {
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(c_.queue.connected());
  c_.project.units[1].pos_x = 400;  // moved on the map after the server took its copy
  c_.project.units[1].pos_y = 300;
  UnitPeer unit(port_, "P1", "U2");
  ASSERT_TRUE(unit.registered());
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[1].state == UNIT_STARTED; }));
  EXPECT_EQ(c_.project.units[1].pos_x, 400);
  EXPECT_EQ(c_.project.units[1].pos_y, 300);
  // It was raised to the top of the map.
  EXPECT_EQ(c_.map.stacking_order[c_.project.count - 1], 1);

  // A record for an ID the project does not have, for another unit under the ID, or one that comes
  // while the document is another project's changes nothing; a report of the unit itself takes only
  // its state and token.
  UnitDefinition report = c_.project.units[1];
  CopyField(report.command_line, "theirs");
  CopyField(report.host, "elsewhere");
  report.highlighted = 0;
  report.state = UNIT_PAUSED;
  report.process_handle = 0x42;
  c_.project.units[1].highlighted = 1;
  UnitDefinition stranger = report;
  stranger.unit_id = 77;
  UnitDefinition other_name = report;
  CopyField(other_name.name, "U9");
  TraceLogMark mark;
  EXPECT_EQ(UpdateUnitState(c_, stranger), 1);
  EXPECT_TRUE(mark.Logged("UpdateUnitState(): I did not found unit 77."));
  EXPECT_EQ(UpdateUnitState(c_, other_name), 1);
  EXPECT_TRUE(mark.Logged("UpdateUnitState(): unit 2 is U2 here, not U9; report ignored."));
  CopyField(c_.project.name, "P2");
  EXPECT_EQ(UpdateUnitState(c_, report), 1);
  EXPECT_TRUE(mark.Logged("UpdateUnitState(): a report of project P1, this is P2; ignored."));
  EXPECT_EQ(c_.project.units[1].state, UNIT_STARTED);
  CopyField(c_.project.name, "P1");
  EXPECT_EQ(UpdateUnitState(c_, report), 0);
  EXPECT_EQ(c_.project.units[1].state, UNIT_PAUSED);
  EXPECT_EQ(c_.project.units[1].process_handle, 0x42u);
  EXPECT_EQ(FieldText(c_.project.units[1].command_line), "");
  EXPECT_EQ(FieldText(c_.project.units[1].host), "localhost");
}

TEST_F(QueueClientTest, ScreenTextGoesToTheUnitOfItsIdWhateverThePROID) {
  // Another project first, so this console's PROID is 0x0200.
  ScriptedUi other_ui;
  Console other{other_ui};
  SetProject(other, "OTHER", port_, {{"Z", 3}});
  DispatchCommand(other, IDM_PROJECT_REGISTER);
  SetProject(c_, "P1", port_, {{"U1", 1}, {"U3", 3}});
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  ASSERT_EQ(c_.queue.proid, 0x0200);
  UnitPeer unit(port_, "P1", "U3");
  ASSERT_TRUE(unit.registered());
  ASSERT_TRUE(unit.Print("hi\n"));
  TraceLogMark mark;
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return !ui_.printed.empty(); }));
  EXPECT_EQ(ui_.printed[0], (std::pair<int, std::string>{1, "hi\n"}));
  EXPECT_EQ(c_.screens[1].buffer->cell(0, 0), 'h');
  EXPECT_EQ(c_.screens[1].buffer->row, 1);
  EXPECT_EQ(c_.screens[0].buffer->cell(0, 0), ' ');
  EXPECT_TRUE(mark.Logged("U3>hi\n"));
}

TEST_F(QueueClientTest, KeysReachTheUnitOnlyInScanf) {
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  UnitPeer unit(port_, "P1", "U3");
  ASSERT_TRUE(unit.registered());
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[2].state == UNIT_STARTED; }));

  TraceLogMark mark;
  EXPECT_FALSE(ForwardKey(c_, 'z', 2));
  EXPECT_EQ(mark.CountStartingWith("sent to ZUZI"), 0);

  ASSERT_TRUE(unit.EnterScanf());
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[2].state == UNIT_SCANF; }));
  EXPECT_TRUE(ForwardKey(c_, 'a', 2));
  EXPECT_TRUE(mark.Logged("sent to ZUZI U3 KEY:a"));
  auto key = unit.NextMessage();
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->header.code, MSG_KEY);
  EXPECT_EQ(key->header.dst, 0x0103);
  EXPECT_EQ(key->PayloadAs<int32_t>(), 'a');
  // The console writes the character only when the server's echo comes back.
  EXPECT_EQ(c_.screens[2].buffer->cell(0, 0), 'a');

  // The z typed before SCANF never went out: the first key the unit got was the a.
  c_.project.units[2].state = UNIT_RUNNING;
  EXPECT_FALSE(ForwardKey(c_, 'b', 2));
}

TEST_F(QueueClientTest, NotificationsAlreadyWaitingAreAnsweredBeforeARequest) {
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  UnitPeer unit(port_, "P1", "U1");
  ASSERT_TRUE(unit.registered());
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[0].state == UNIT_STARTED; }));
  // The unit prints while the console is busy: the notification waits in the socket.
  ASSERT_TRUE(unit.Print("x"));
  ASSERT_TRUE(WaitReadable(c_.queue.fd, 5000));
  c_.selected_unit = 0;
  DispatchCommand(c_, IDM_U_RUN);  // its RUN must not be swallowed as the text's answer
  ASSERT_TRUE(PumpQueue(c_, ui_, 5000, [&] { return c_.project.units[0].state == UNIT_RUN_PENDING; }));
  ASSERT_FALSE(ui_.printed.empty());
  EXPECT_EQ(ui_.printed[0].second, "x");
}

// A console on one end of a socket pair and a scripted server on the other, to place a notification
// exactly where the console expects its reply.
class CrossingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);
    SetProject(c_, "P1", 1, {{"U1", 1}, {"U2", 2}});
    c_.queue.fd = sv_[0];
    c_.queue.proid = 0x0100;
    c_.queue.events = &kQueueClientEvents;  // what the registration would have put on the connection
    CopyField(c_.queue.project_name, "P1");
  }
  void TearDown() override {
    if (server_.joinable()) server_.join();
    platform::CloseSocket(c_.queue.fd);
    platform::CloseSocket(sv_[1]);
  }
  // The server side: what it received, in order.
  std::vector<Message> got_;
  int sv_[2] = {-1, -1};
  std::thread server_;
  ScriptedUi ui_;
  Console c_{ui_};
};

TEST_F(CrossingTest, ARequestTakenAsTheAnswerOfANotificationIsSentAgain) {
  UnitDefinition running = c_.project.units[1];
  running.state = UNIT_RUNNING;
  server_ = std::thread([&] {
    Message m;
    if (!MsgRecv(sv_[1], m).ok()) return;
    got_.push_back(m);
    // The notification left before the request arrived, so the server takes the request as its answer.
    MsgSend(sv_[1], MSG_UNIT_STATE, 0, QS_ADDRESS, 0x0100, &running, sizeof running);
    if (!MsgRecv(sv_[1], m).ok()) return;
    got_.push_back(m);
    MsgSend(sv_[1], MSG_ACK, 0, QS_ADDRESS, 0x0100, nullptr, 0);
  });
  const UnitDefinition record = c_.project.units[0];
  EXPECT_EQ(SendRequest(c_, MSG_RUN, &record, sizeof record), MSG_ACK);
  server_.join();
  ASSERT_EQ(got_.size(), 2u);
  EXPECT_EQ(got_[0].header.code, MSG_RUN);
  EXPECT_EQ(got_[1].header.code, MSG_RUN);  // sent again, and the notification was not answered
  EXPECT_EQ(0, std::memcmp(got_[1].payload, &record, sizeof record));
  EXPECT_EQ(c_.project.units[1].state, UNIT_RUNNING);  // but it was applied
  EXPECT_FALSE(WaitReadable(sv_[1], 0));               // and nothing else went out
}

// A front end that is slow with each printed line (as a screen repainting per line was): by the time
// it is done, the server has sent the next line, so the socket is never empty during a flood.
class SlowPrintUi : public ScriptedUi {
 public:
  int fd = -1;
  void UnitPrintedText(int index, const char* text) override {
    ScriptedUi::UnitPrintedText(index, text);
    WaitReadable(fd, 1000);
  }
};

// The server side of a flood: one line at a time, the next as soon as the last is answered, up to
// kFlood. Any other message is a request, answered with an ACK. Returns when the console falls silent.
struct Flood {
  static constexpr int kFlood = 3000;
  int sent = 0;
  int acks = 0;
  int first_request_after = -1;  // lines answered before the first request arrived
  void Serve(int fd) {
    auto line = [&] {
      const char text[] = "a line";
      MsgSend(fd, MSG_SCREEN_TEXT, 0, 0x0101, 0x0100, text, sizeof text);
      ++sent;
    };
    line();
    for (;;) {
      Message m;
      if (!MsgRecv(fd, m, 500).ok()) return;
      if (m.header.code == MSG_ACK) {
        ++acks;
        if (sent < kFlood) line();
        continue;
      }
      if (first_request_after < 0) first_request_after = acks;
      MsgSend(fd, MSG_ACK, 0, QS_ADDRESS, 0x0100, nullptr, 0);
    }
  }
};

TEST_F(CrossingTest, AChattyUnitNeverHoldsUpARequestNorTheEventLoop) {
  SlowPrintUi slow;
  slow.fd = c_.queue.fd;
  c_.ui = &slow;
  Flood flood;
  server_ = std::thread([&] { flood.Serve(sv_[1]); });
  ASSERT_TRUE(WaitReadable(c_.queue.fd, 2000));
  // One socket event takes one portion and goes back to the event loop.
  OnQueueSocketEvent(c_, QueueEvent::kRead);
  EXPECT_EQ(static_cast<int>(slow.printed.size()), kNotificationsPerTurn);
  // A request goes out after at most one more portion, not after the flood.
  const UnitDefinition record = c_.project.units[0];
  EXPECT_EQ(SendRequest(c_, MSG_PAUSE, &record, sizeof record), MSG_ACK);
  server_.join();
  // When the request left is the console's doing; how many crossing lines it reads before the reply
  // comes is the order in which the two threads happen to run, so it is not asserted.
  EXPECT_GE(flood.first_request_after, kNotificationsPerTurn);
  EXPECT_LE(flood.first_request_after, 2 * kNotificationsPerTurn + 1);
  c_.ui = &ui_;
}

TEST_F(CrossingTest, AKeyTakenAsTheAnswerOfANotificationIsSentAgain) {
  server_ = std::thread([&] {
    Message m;
    if (!MsgRecv(sv_[1], m).ok()) return;
    got_.push_back(m);
    MsgSend(sv_[1], MSG_SCREEN_TEXT, 0, 0x0101, 0x0100, "out", 4);  // in flight when the key went
    if (!MsgRecv(sv_[1], m).ok()) return;
    got_.push_back(m);
    const char echo[2] = {'q', 0};
    MsgSend(sv_[1], MSG_SCREEN_TEXT, 0, 0x0102, 0x0100, echo, 2);
    if (!MsgRecv(sv_[1], m).ok()) return;
    got_.push_back(m);
  });
  const int32_t key = 'q';
  SendNoReply(c_, 0x0102, MSG_KEY, &key, sizeof key);
  server_.join();
  ASSERT_EQ(got_.size(), 3u);
  EXPECT_EQ(got_[0].header.code, MSG_KEY);
  EXPECT_EQ(got_[1].header.code, MSG_KEY);
  EXPECT_EQ(got_[1].header.dst, 0x0102);
  EXPECT_EQ(got_[2].header.code, MSG_ACK);  // the echo is answered like any screen text
  ASSERT_EQ(ui_.printed.size(), 2u);
  EXPECT_EQ(ui_.printed[0], (std::pair<int, std::string>{0, "out"}));
  EXPECT_EQ(ui_.printed[1], (std::pair<int, std::string>{1, "q"}));
}

TEST_F(CrossingTest, ADeadlockReportIsShownAndTracedWhetherAnsweredOrCrossing) {
  TraceLogMark mark;
  const char report[] =
      "deadlock in project P1: U1 waits for a packet from U2; U2 waits for a packet from U1";
  // Waiting in the socket: answered like any notification.
  // Screen text from the project's own address; text for a unit still goes to its screen.
  ASSERT_TRUE(MsgSend(sv_[1], MSG_SCREEN_TEXT, 0, 0x0101, 0x0100, "out", 4));
  ASSERT_TRUE(HandleFD_READ(c_));
  ASSERT_TRUE(MsgSend(sv_[1], MSG_SCREEN_TEXT, 0, 0x0100, 0x0100, report, sizeof report));
  ASSERT_TRUE(HandleFD_READ(c_));
  for (int i = 0; i < 2; ++i) {
    Message ack;
    ASSERT_TRUE(MsgRecv(sv_[1], ack).ok());
    EXPECT_EQ(ack.header.code, MSG_ACK);
  }
  // Crossing a request: shown, not answered.
  server_ = std::thread([&] {
    Message m;
    if (!MsgRecv(sv_[1], m).ok()) return;
    got_.push_back(m);
    MsgSend(sv_[1], MSG_SCREEN_TEXT, 0, 0x0100, 0x0100, report, sizeof report);
    if (!MsgRecv(sv_[1], m).ok()) return;
    got_.push_back(m);
    MsgSend(sv_[1], MSG_ACK, 0, QS_ADDRESS, 0x0100, nullptr, 0);
  });
  const UnitDefinition record = c_.project.units[0];
  EXPECT_EQ(SendRequest(c_, MSG_RUN, &record, sizeof record), MSG_ACK);
  server_.join();
  ASSERT_EQ(got_.size(), 2u);
  EXPECT_EQ(got_[1].header.code, MSG_RUN);
  EXPECT_EQ(ui_.deadlocks, (std::vector<std::string>{report, report}));
  EXPECT_TRUE(mark.Logged(report));
  EXPECT_EQ(ui_.printed, (std::vector<std::pair<int, std::string>>{{0, "out"}}));
  EXPECT_FALSE(WaitReadable(sv_[1], 0));
}

TEST_F(CrossingTest, RefreshStopsWhereTheServerSendsFewerUnitsThanItAnnounced) {
  UnitDefinition only = UnitDefaults();
  CopyField(only.name, "S1");
  only.unit_id = 9;
  server_ = std::thread([&] {
    Message m;
    if (!MsgRecv(sv_[1], m).ok()) return;
    const uint8_t count = 200;  // more than the table can hold, and more than follow
    MsgSend(sv_[1], MSG_UPDATE_REQUEST, 0, QS_ADDRESS, 0, &count, 1);
    MsgRecv(sv_[1], m);
    MsgSend(sv_[1], MSG_UPDATE_REQUEST, 0, QS_ADDRESS, 0, &only, sizeof only);
    MsgRecv(sv_[1], m);
    ScreenBuffer screen;
    ScreenBufferClear(&screen);
    screen.cells[0] = 'S';
    screen.column = 500;  // out of range: clamped, never written past
    MsgSend(sv_[1], MSG_UPDATE_REQUEST, 0, QS_ADDRESS, 0, &screen, sizeof screen);
    MsgRecv(sv_[1], m);
    MsgSend(sv_[1], MSG_PING, 0, QS_ADDRESS, 0x0100, nullptr, 0);  // the loop's next message
    if (MsgRecv(sv_[1], m).ok()) got_.push_back(m);
  });
  CopyField(c_.project.units[1].name, "S1");
  c_.project.units[1].unit_id = 9;
  EXPECT_EQ(ProjectRefresh(c_, "Project Refresh"), 0);
  server_.join();
  ASSERT_EQ(c_.project.count, 2);
  EXPECT_EQ(FieldText(c_.project.units[1].name), "S1");
  ASSERT_NE(c_.screens[1].buffer, nullptr);
  EXPECT_EQ(c_.screens[1].buffer->cells[0], 'S');
  EXPECT_EQ(c_.screens[1].buffer->column, 79);
  ASSERT_EQ(got_.size(), 1u);
  EXPECT_EQ(got_[0].header.code, MSG_PING);  // the ping was answered as a ping
}

}  // namespace

namespace {

// Every record the queue server holds for a project, read as an attaching console reads them.
std::vector<UnitDefinition> ServerRecords(uint16_t port, const std::string& project) {
  std::vector<UnitDefinition> records;
  RawPeer peer(port);
  if (!peer.SendText(MSG_UPDATE_REQUEST, 0, 0, project)) return records;
  auto count = peer.Recv();
  if (!count || count->header.code != MSG_UPDATE_REQUEST || count->header.len < 1) return records;
  const int n = count->payload[0];
  peer.Send(MSG_ACK);
  for (int i = 0; i < n; ++i) {
    auto record = peer.Recv();
    if (!record || record->header.len < sizeof(UnitDefinition)) break;
    UnitDefinition u;
    std::memcpy(&u, record->payload, sizeof u);
    records.push_back(u);
    peer.Send(MSG_ACK);
    if (!peer.Recv()) break;  // the unit's screen
    peer.Send(MSG_ACK);
  }
  return records;
}

bool AllZero(const char* bytes, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

}  // namespace

TEST_F(QueueClientTest, PasswordsNeverLeaveTheConsoleAndRefreshesKeepTheLocalOnes) {
  for (int i = 0; i < 3; ++i) CopyField(c_.project.units[i].password, "s3cret" + std::to_string(i));
  // Nobody listens where unit 0 would be started: its failed start is reported to the server too.
  c_.project.units[0].port = testkit::FreePort();
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(c_.queue.connected());
  c_.selected_unit = 0;
  DispatchCommand(c_, IDM_U_REXEC);
  DispatchCommand(c_, IDM_U_RUN);
  PumpQueue(c_, ui_, 200, [] { return false; });

  const std::vector<UnitDefinition> held = ServerRecords(port_, "P1");
  ASSERT_EQ(held.size(), 3u);
  EXPECT_EQ(held[0].state, UNIT_RUN_PENDING);  // the records the console sent reached the server
  for (const UnitDefinition& u : held)
    EXPECT_TRUE(AllZero(u.password, sizeof u.password)) << FieldText(u.name);
  // State reports replace the records here but not their passwords.
  EXPECT_EQ(FieldText(c_.project.units[0].password), "s3cret0");

  // Another console attaching to the project gets the units without passwords and keeps its own.
  ScriptedUi other_ui;
  Console other{other_ui};
  SetProject(other, "P1", port_, {{"U1", 1}, {"U2", 2}, {"U3", 3}});
  CopyField(other.project.units[1].password, "mine");
  DispatchCommand(other, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(other.queue.connected());
  ASSERT_EQ(other.project.count, 3);
  EXPECT_EQ(FieldText(other.project.units[1].password), "mine");
  EXPECT_EQ(FieldText(other.project.units[0].password), "");
}

TEST_F(QueueClientTest, NewCloseAndOpenEndTheRegisteredProjectsLinkFirst) {
  ui_.open_choices.push_back(std::nullopt);  // Open cancelled in its chooser: nothing changes
  DispatchCommand(c_, IDM_PROJECT_REGISTER);
  ASSERT_TRUE(c_.queue.connected());
  DispatchCommand(c_, IDM_FILE_OPEN);
  EXPECT_TRUE(c_.queue.connected());
  for (int command : {IDM_FILE_CLOSE, IDM_FILE_NEW}) {
    SetProject(c_, "P1", port_, {{"U1", 1}, {"U2", 2}, {"U3", 3}});  // the close left the defaults
    DispatchCommand(c_, IDM_PROJECT_REGISTER);
    ASSERT_TRUE(c_.queue.connected()) << command;
    DispatchCommand(c_, command);
    EXPECT_FALSE(c_.queue.connected()) << command;
    EXPECT_EQ(c_.project.count, 0) << command;
  }
}

// Every front end hands a ready queue socket to the core, which peeks: a wake-up with nothing to
// read does nothing, a message is read and answered, the end of the connection is the lost link.
TEST(QueueSocketReady, NothingAMessageAndTheEndOfTheConnection) {
  ScriptedUi ui;
  Console c{ui};
  int sv[2] = {-1, -1};
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  c.queue.fd = sv[0];
  c.queue.proid = 0x0100;

  EXPECT_FALSE(QueueSocketReady(c));
  EXPECT_TRUE(ui.calls.empty());
  EXPECT_TRUE(c.queue.connected());

  ASSERT_TRUE(MsgSend(sv[1], MSG_PING, 0, QS_ADDRESS, 0x0100, nullptr, 0));
  EXPECT_TRUE(QueueSocketReady(c));
  Message answer;
  ASSERT_TRUE(MsgRecv(sv[1], answer).ok());
  EXPECT_EQ(answer.header.code, MSG_PING);
  EXPECT_EQ(ui.notify_fd, sv[0]);  // on again after the handling

  platform::CloseSocket(sv[1]);
  EXPECT_TRUE(QueueSocketReady(c));
  EXPECT_FALSE(c.queue.connected());
  EXPECT_TRUE(ui.Shown("Async Event", "We have lost connection with ZUZI"));
}
