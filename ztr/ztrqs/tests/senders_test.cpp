// A turn's output sent by several senders: every connection's messages in order, and the packets handed
// to parked receivers on their connections before their sender hears they were stored.
#include <poll.h>

#include <string>
#include <vector>

#include "common/framing.h"
#include "ztr/ztrqs/tests/qs_fixture.h"

using namespace common;

namespace qstest {
namespace {

class Senders : public QsTest, public ::testing::WithParamInterface<int> {
 protected:
  void SetUp() override {
    extra_args_ = {"--senders", std::to_string(GetParam())};
    QsTest::SetUp();
  }
};

// Enough receivers that the turn has output for two connections per sender and goes to the senders.
TEST_P(Senders, ParkedReceiversHaveTheirPacketsBeforeTheSenderHasItsAcks) {
  constexpr int kReceivers = 7;
  Console console = Register("many", kReceivers + 1);
  uint16_t from = 0;
  auto sender = Join("many", "u1", &console, &from);
  ASSERT_TRUE(sender);
  std::vector<std::unique_ptr<testkit::RawPeer>> receivers;
  std::vector<uint16_t> ids;
  for (int i = 0; i < kReceivers; ++i) {
    uint16_t id = 0;
    receivers.push_back(Join("many", "u" + std::to_string(i + 2), &console, &id));
    ASSERT_TRUE(receivers.back());
    ids.push_back(id);
  }
  console.peer->Close();  // nobody to notify of the parks
  for (auto& r : receivers) {
    auto wait = Request(*r, from);
    ASSERT_TRUE(wait);
    ASSERT_EQ(wait->header.code, MSG_WAIT);
    r->Send(MSG_ACK);  // the answer to MSG_WAIT, discarded
  }
  std::vector<uint8_t> burst;
  for (int i = 0; i < kReceivers; ++i) {
    const std::string payload(static_cast<size_t>(10 + i), static_cast<char>('a' + i));
    AppendMessage(&burst, MSG_PACKET, 0, from, ids[i], payload.data(), static_cast<uint16_t>(payload.size()));
  }
  ASSERT_TRUE(sender->SendRaw(burst.data(), burst.size()));
  for (int i = 0; i < kReceivers; ++i) {
    auto ack = sender->Recv();
    ASSERT_TRUE(ack) << "ACK " << i;
    EXPECT_EQ(ack->header.code, MSG_ACK);
    EXPECT_EQ(AckValue(*ack), PKT_STORED);
    // The first packet was given out before the first ACK (on loopback a write lands in the peer's
    // socket before it returns).
    if (i == 0) {
      pollfd p{receivers[0]->fd(), POLLIN, 0};
      EXPECT_EQ(poll(&p, 1, 0), 1) << "the ACK came before the packet was on the receiver's connection";
    }
  }
  for (int i = 0; i < kReceivers; ++i) {
    auto packet = receivers[i]->Recv();
    ASSERT_TRUE(packet) << "receiver " << i;
    EXPECT_EQ(packet->header.code, MSG_PACKET);
    EXPECT_EQ(testkit::PayloadText(*packet),
              std::string(static_cast<size_t>(10 + i), static_cast<char>('a' + i)));
  }
}

INSTANTIATE_TEST_SUITE_P(Count, Senders, ::testing::Values(2, 4));

}  // namespace
}  // namespace qstest
