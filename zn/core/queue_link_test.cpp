// The queue-server link on its own: a console on one end of a socket pair, a scripted server on the
// other, and events that record what the link hands up.
#include "zn/core/queue_link.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "zn/core/scripted_ui.h"
#include "zn/core/zncore_testing.h"

using namespace common;
using namespace zn::core;

namespace {

// What the link handed to the events, in order: "answer CODE", "crossed CODE", "lost".
std::vector<std::string> g_events;

void RecordAnswer(Console&, const Message& msg) {
  g_events.push_back("answer " + std::to_string(msg.header.code));
}
void RecordCrossed(Console&, const Message& msg) {
  g_events.push_back("crossed " + std::to_string(msg.header.code));
}
void RecordLost(Console&, int) {
  g_events.push_back("lost");
}
constexpr QueueLinkEvents kRecording{RecordAnswer, RecordCrossed, RecordLost};

class QueueLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_events.clear();
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv_), 0);
    c_.queue.fd = sv_[0];
    c_.queue.proid = 0x0100;
  }
  void TearDown() override {
    if (server_.joinable()) server_.join();
    platform::CloseSocket(c_.queue.fd);
    platform::CloseSocket(sv_[1]);
  }
  // Sends a notification from the server's end now, before the console asks anything.
  void Notify(uint16_t code) { ASSERT_TRUE(MsgSend(sv_[1], code, 0, QS_ADDRESS, 0x0100, nullptr, 0)); }

  std::vector<Message> got_;  // what the server's end received, in order
  int sv_[2] = {-1, -1};
  std::thread server_;
  SilentUi ui_;
  Console c_{ui_};
};

TEST_F(QueueLinkTest, EventsGetTheWaitingAndTheCrossingNotificationsAndTheReplyComesBack) {
  c_.queue.events = &kRecording;
  Notify(MSG_PING);  // waiting before the request goes out
  server_ = std::thread([&] {
    Message m;
    if (!MsgRecv(sv_[1], m).ok()) return;
    got_.push_back(m);
    MsgSend(sv_[1], MSG_SCREEN_TEXT, 0, 0x0101, 0x0100, "x", 2);  // crosses the request
    if (!MsgRecv(sv_[1], m).ok()) return;
    got_.push_back(m);
    MsgSend(sv_[1], MSG_ACK, 0, QS_ADDRESS, 0x0100, nullptr, 0);
  });
  const uint8_t payload[3] = {1, 2, 3};
  Message reply;
  EXPECT_EQ(SendRequest(c_, MSG_RUN, payload, sizeof payload, &reply), MSG_ACK);
  server_.join();
  EXPECT_EQ(g_events, (std::vector<std::string>{"answer " + std::to_string(MSG_PING),
                                                "crossed " + std::to_string(MSG_SCREEN_TEXT)}));
  // The recording events answer nothing, so the server saw the request twice and nothing else.
  ASSERT_EQ(got_.size(), 2u);
  for (const Message& m : got_) {
    EXPECT_EQ(m.header.code, MSG_RUN);
    EXPECT_EQ(m.header.src, 0x0100);
    EXPECT_EQ(m.header.len, 3);
  }
  EXPECT_FALSE(WaitReadable(sv_[1], 0));
}

TEST_F(QueueLinkTest, WithoutEventsNotificationsGetTheProtocolsAnswerAndALostConnectionIsClosed) {
  Notify(MSG_PING);
  Notify(MSG_UNIT_STATE);
  server_ = std::thread([&] {
    Message m;
    for (int i = 0; i < 3 && MsgRecv(sv_[1], m).ok(); ++i) got_.push_back(m);
    platform::CloseSocket(sv_[1]);  // and no reply to the request
  });
  EXPECT_EQ(SendRequest(c_, MSG_STOP, nullptr, 0), 0);
  server_.join();
  ASSERT_EQ(got_.size(), 3u);
  EXPECT_EQ(got_[0].header.code, MSG_PING);
  EXPECT_EQ(got_[0].header.src, 0x0100);
  EXPECT_EQ(got_[1].header.code, MSG_ACK);
  EXPECT_EQ(got_[2].header.code, MSG_STOP);
  EXPECT_FALSE(c_.queue.connected());
}

TEST_F(QueueLinkTest, ALostConnectionIsHandedToTheEvents) {
  c_.queue.events = &kRecording;
  platform::CloseSocket(sv_[1]);
  Message msg;
  EXPECT_FALSE(QueueReceive(c_, msg));
  EXPECT_EQ(g_events, (std::vector<std::string>{"lost"}));
  // The recording events keep the socket; the link does not decide the connection's end for them.
  EXPECT_TRUE(c_.queue.connected());
}

// A socket reported ready holds a message, the end of the connection, or nothing after all; looking
// takes nothing from it.
TEST(QueueSocketPeek, TellsAMessageFromTheEndAndFromNothing) {
  struct Case {
    const char* name;
    std::function<void(int console, int& peer)> act;
    QueuePeek want;
    int want_error;
  };
  const Case cases[] = {
      {"nothing yet", [](int, int&) {}, QueuePeek::kNothing, 0},
      {"a message", [](int, int& peer) { ASSERT_EQ(write(peer, "abc", 3), 3); }, QueuePeek::kData, 0},
      {"a message, then the end",
       [](int, int& peer) {
         ASSERT_EQ(write(peer, "abc", 3), 3);
         platform::CloseSocket(peer);
       },
       QueuePeek::kData, 0},
      {"the end", [](int, int& peer) { platform::CloseSocket(peer); }, QueuePeek::kClosed, 0},
      // The peer went away with the console's bytes unread: the connection was reset.
      {"reset",
       [](int console, int& peer) {
         ASSERT_EQ(write(console, "x", 1), 1);
         platform::CloseSocket(peer);
       },
       QueuePeek::kClosed, ECONNRESET},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    int sv[2] = {-1, -1};
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    k.act(sv[0], sv[1]);
    int error = -1;
    EXPECT_EQ(QueueSocketPeek(sv[0], &error), k.want);
    EXPECT_EQ(error, k.want_error);
    if (k.want == QueuePeek::kData) {
      char got[4] = {};
      EXPECT_EQ(read(sv[0], got, sizeof got), 3);  // all of it still there
    }
    platform::CloseSocket(sv[0]);
    platform::CloseSocket(sv[1]);
  }
}

}  // namespace
