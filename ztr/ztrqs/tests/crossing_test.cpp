// A console's request that crosses a notification, under a flood of notifications that never lets up:
// the server takes it as the answer it was owed, as the console expects, and the console's second try
// is served, once.
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "common/framing.h"
#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

constexpr int kMaxAttempts = 50;

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

bool IsNotification(uint16_t code) {
  return code == MSG_UNIT_STATE || code == MSG_SCREEN_TEXT || code == MSG_PING || code == MSG_UNREGISTER_DONE;
}

// How the console sends: first it answers a portion of the notifications already waiting; a notification
// that then comes where the reply was expected is taken in but not answered (the server has taken the
// request as its answer), and the request goes again. The attempts it took, 0 when none got a reply.
int SendAsTheConsoleDoes(Console& c, const std::function<void()>& send,
                         const std::function<bool(const Message&)>& is_reply) {
  for (int attempt = 1; attempt <= kMaxAttempts; ++attempt) {
    for (int n = 0; n < 32 && Readable(c.peer->fd()); ++n) c.Notification();
    send();
    auto m = c.peer->Recv(5000);
    if (!m) return 0;
    if (is_reply(*m)) {
      if (IsNotification(m->header.code)) c.peer->Send(MSG_ACK);  // a key's echo is screen text
      return attempt;
    }
    EXPECT_TRUE(IsNotification(m->header.code)) << m->header.code;
  }
  return 0;
}

struct Case {
  const char* what;
  uint16_t code;  // MSG_PAUSE or MSG_KEY
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what;
}

class CrossingFlood : public QsTest, public ::testing::WithParamInterface<Case> {};

TEST_P(CrossingFlood, TheConsolesSecondTryIsServedOnceWhileAUnitPrintsWithoutPause) {
  Console console = Register("flood", 2);
  uint16_t printer_id = 0, target_id = 0;
  auto printer = Join("flood", "u1", &console, &printer_id);
  auto target = Join("flood", "u2", &console, &target_id);
  ASSERT_TRUE(printer && target);

  // Lines in batches, so that more wait for the console than it answers in the meantime.
  std::atomic<bool> stop = false, answering = true;
  std::thread print, answer;
  struct Joined {
    std::atomic<bool>& stop;
    std::atomic<bool>& answering;
    std::thread& print;
    std::thread& answer;
    ~Joined() {
      stop = true;
      if (print.joinable()) print.join();
      answering = false;
      if (answer.joinable()) answer.join();
    }
  } joined{stop, answering, print, answer};
  print = std::thread([&] {
    const auto line = EncodeMessage(MSG_SCREEN_TEXT, 0, printer_id, QS_ADDRESS, "a line of output", 17);
    std::vector<uint8_t> batch;
    for (int i = 0; i < 10; ++i) batch.insert(batch.end(), line.begin(), line.end());
    for (int round = 0; round < 20000 && !stop; ++round) {
      if (!printer->SendRaw(batch.data(), batch.size())) return;
      for (int i = 0, tries = 0; i < 10 && !stop && tries < 1000; ++tries)
        i += printer->Recv(200) ? 1 : 0;  // kept waiting while its console is behind
    }
  });
  // The flood is under way: the console has answered some of it and more is waiting.
  for (int i = 0; i < 200; ++i) ASSERT_TRUE(console.Notification()) << i;

  const int32_t key = 'q';
  const UnitDefinition record = Unit("u2", 2);
  int attempts = 0;
  if (GetParam().code == MSG_KEY) {
    attempts = SendAsTheConsoleDoes(
        console, [&] { console.peer->Send(MSG_KEY, console.proid, target_id, &key, sizeof key); },
        [&](const Message& m) {  // a key is confirmed by its echo
          return m.header.code == MSG_SCREEN_TEXT && m.header.src == target_id && m.header.len == 2 &&
                 m.payload[0] == 'q';
        });
  } else {
    attempts = SendAsTheConsoleDoes(
        console, [&] { console.peer->SendRecord(MSG_PAUSE, console.proid, QS_ADDRESS, record); },
        [](const Message& m) { return !IsNotification(m.header.code); });
  }
  EXPECT_GE(attempts, 1) << "no reply in " << kMaxAttempts << " attempts";
  EXPECT_LE(attempts, 2);

  // From here the console answers everything, the flood ends (while it lasts the printer, served first,
  // keeps the console behind and the other unit waiting), and the unit looks at what it was given: one
  // key or one PAUSE, since every try of the console was served before its reply.
  answer = std::thread([&] {
    for (int i = 0; i < 1000000 && answering; ++i) console.Notification(20);
  });
  stop = true;
  shutdown(printer->fd(), SHUT_WR);  // a send that still waits for room ends with it
  print.join();
  if (GetParam().code == MSG_KEY) {
    auto got = target->Recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->header.code, MSG_KEY);
  } else {
    auto wait = Request(*target, ANY_SOURCE, PKT_NOWAIT);  // the command goes ahead of packets
    ASSERT_TRUE(wait);
    EXPECT_EQ(wait->header.code, MSG_WAIT);
    target->Send(MSG_ACK, target_id, QS_ADDRESS);
    auto got = target->Recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->header.code, MSG_PAUSE);
  }
  auto next = Request(*target, ANY_SOURCE, PKT_NOWAIT);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->header.code, MSG_NO_PACKET) << "a second " << GetParam().what << " reached the unit";
}

INSTANTIATE_TEST_SUITE_P(Crossing, CrossingFlood,
                         ::testing::Values(Case{"command", MSG_PAUSE}, Case{"key", MSG_KEY}));

}  // namespace
}  // namespace qstest
