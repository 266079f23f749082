// The modules on their own: the packet store, and the answer to packet requests with socket pairs for
// peers (the running server's routing is tests/packet_routing_test.cpp).
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ztr/ztrqs/conn_table.h"
#include "ztr/ztrqs/delivery.h"
#include "ztr/ztrqs/packets.h"
#include "ztr/ztrqs/store.h"
#include "ztr/ztrqs/supervision.h"

using namespace common;

namespace ztrqs {
namespace {

class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerInit(*s_);
    buffer_ = BufferAlloc(*s_, 0x0102, kStoreSize);
    ASSERT_NE(buffer_, nullptr);
  }
  uint8_t* Add(uint16_t src, uint16_t len, uint16_t flags = 0) {
    PacketHeader h{MSG_PACKET, flags, src, 0x0102, len, 0};
    return BufferPktAdd(*s_, buffer_, h, payload_, flags);
  }
  std::unique_ptr<Server> s_ = std::make_unique<Server>();
  PacketBuffer* buffer_ = nullptr;
  uint8_t payload_[kMaxPayload + kTrailerSize] = {};
};

TEST_F(Store, RecordsAreLenPlus22BytesBackToBack) {
  uint8_t* a = Add(0x0101, 10);
  uint8_t* b = Add(0x0101, 20);
  uint8_t* c = Add(0x0101, 30);
  EXPECT_EQ(b - a, 32);
  EXPECT_EQ(c - b, 42);
  EXPECT_EQ(buffer_->write - c, 52);
  EXPECT_EQ(StoredPktId(c), 3);
  EXPECT_EQ(buffer_->count, 3);
}

TEST_F(Store, PktidSkipsZeroWhenTheCounterWraps) {
  buffer_->last_pktid = 0xFFFF;
  uint8_t* p = Add(0x0103, 1);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(StoredPktId(p), 1);
  // So a look-up that passes PKTID 0 still finds by source only.
  EXPECT_EQ(BufferPktFind(buffer_, 0x0101, 0), nullptr);
  EXPECT_EQ(BufferPktFind(buffer_, 0x0103, 0), p);
}

TEST_F(Store, ReplaceRemovesTheNewestFromTheSameSource) {
  Add(0x0101, 1);
  Add(0x0103, 2);
  Add(0x0101, 3);
  Add(0x0101, 4, PKT_REPLACE);
  std::vector<std::pair<int, int>> kept;
  for (uint8_t* p = buffer_->start; p < buffer_->write; p += StoredSize(p))
    kept.push_back({StoredPktId(p), StoredHeader(p).len});
  EXPECT_EQ(kept, (std::vector<std::pair<int, int>>{{1, 1}, {2, 2}, {4, 4}}));
}

TEST_F(Store, DeleteOutsideTheStoreChangesNothing) {
  Add(0x0101, 1);
  uint8_t outside[32] = {};
  BufferPktDel(*s_, buffer_, outside);
  BufferPktDel(*s_, buffer_, buffer_->write);
  EXPECT_EQ(buffer_->count, 1);
}

}  // namespace
}  // namespace ztrqs

namespace ztrqs {
namespace {

// Two unit entries on socket pairs, so the test reads what the server sends each.
class HeldRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    ServerInit(*s_);
    for (int i = 0; i < 2; ++i) {
      int fds[2];
      ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
      peer_[i] = fds[1];
      UnitDefinition r = UnitDefaults();
      r.unit_id = static_cast<uint16_t>(i + 1);
      r.state = UNIT_STARTED;
      unit_[i] = ConnListAdd(*s_, fds[0], static_cast<uint16_t>(0x0101 + i), 0x0100, &r);
      ASSERT_NE(unit_[i], nullptr);
      unit_[i]->buffer = BufferAlloc(*s_, unit_[i]->CONID, kStoreSize);
    }
  }
  void TearDown() override {
    for (int i = 0; i < 2; ++i) {
      close(peer_[i]);
      close(unit_[i]->socket);
    }
  }
  Message Msg(uint16_t code, uint16_t src, uint16_t dst, uint16_t len = 0) {
    Message m;
    m.header = PacketHeader{code, 0, src, dst, len, 0};
    return m;
  }
  // The next message the server sent to unit i, or code 0xFFFF when there is none.
  uint16_t Next(int i, Message* out = nullptr) {
    FlushLinks(*s_);  // what the handlers sent leaves at the end of the loop's turn
    Message m;
    if (!MsgRecv(peer_[i], m, 0).ok()) return 0xFFFF;
    if (out != nullptr) *out = m;
    return m.header.code;
  }

  std::unique_ptr<Server> s_ = std::make_unique<Server>();
  ConnEntry* unit_[2] = {};
  int peer_[2] = {-1, -1};
};

TEST_F(HeldRequest, IsAnsweredWithThePacketThatArrivesMeanwhile) {
  HandlePacketRequest(*s_, *unit_[1], Msg(MSG_PACKET_REQUEST, 0x0101, QS_ADDRESS));
  EXPECT_TRUE(unit_[1]->held);
  EXPECT_EQ(Next(1), 0xFFFF);  // no reply yet
  Message packet = Msg(MSG_PACKET, 0x0101, 0x0102, 3);
  std::memcpy(packet.payload, "abc", 3);
  HandlePacketMessage(*s_, *unit_[0], packet);
  Message got;
  EXPECT_EQ(Next(1, &got), MSG_PACKET);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(got.payload), 3), "abc");
  EXPECT_EQ(Next(1), 0xFFFF);  // no MSG_WAIT around it
  EXPECT_EQ(Next(0, &got), MSG_ACK);
  EXPECT_EQ(got.PayloadAs<int32_t>(-1), PKT_STORED);
  EXPECT_FALSE(unit_[1]->held);
  EXPECT_EQ(unit_[1]->unit.state, UNIT_STARTED);  // never parked
}

TEST_F(HeldRequest, PacketFromAnotherSourceKeepsItHeldAndTimeParksIt) {
  HandlePacketRequest(*s_, *unit_[1], Msg(MSG_PACKET_REQUEST, 0x0105, QS_ADDRESS));
  HandlePacketMessage(*s_, *unit_[0], Msg(MSG_PACKET, 0x0101, 0x0102));
  EXPECT_TRUE(unit_[1]->held);
  EXPECT_EQ(Next(1), 0xFFFF);
  unit_[1]->held_until_us = 1;  // its time is up
  EXPECT_EQ(CheckHeld(*s_), 0);
  EXPECT_EQ(Next(1), MSG_WAIT);
  EXPECT_EQ(unit_[1]->unit.state, UNIT_RECV_BLOCK);
  EXPECT_EQ(unit_[1]->waiting_for, 0x0105);
  EXPECT_TRUE(unit_[1]->owes_answer);
}

TEST_F(HeldRequest, CommandIsDeliveredAheadAtOnce) {
  HandlePacketRequest(*s_, *unit_[1], Msg(MSG_PACKET_REQUEST, ANY_SOURCE, QS_ADDRESS));
  QueueCommand(*s_, *unit_[1], MSG_STOP);
  EXPECT_EQ(Next(1), MSG_WAIT);
  Message got;
  EXPECT_EQ(Next(1, &got), MSG_STOP);
  EXPECT_EQ(got.header.src, 0x0100);
  EXPECT_FALSE(unit_[1]->held);
  EXPECT_EQ(unit_[1]->unit.state, UNIT_STOP_PENDING);  // the command's state, not the parking's
}

// A console message that concerns a unit whose request is held finds the request parked first, as
// if it had been parked on arrival: MSG_WAIT reaches the unit ahead of anything else, and the
// state the consoles are left with is the console's. The console's own reply (the echo of a key)
// still comes first, so no notification crosses its request.
struct Overtaker {
  const char* name;
  uint16_t code;
  std::vector<uint16_t> unit_gets;
  int final_state;
  uint16_t console_first;
};

void PrintTo(const Overtaker& param, std::ostream* os) {
  *os << param.name;
}

class HeldThenConsole : public HeldRequest, public ::testing::WithParamInterface<Overtaker> {};

TEST_P(HeldThenConsole, FindsTheRequestParkedFirst) {
  int fds[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  ConnEntry* console = ConnListAdd(*s_, fds[0], 0x0100, 0x0100, nullptr);
  ASSERT_NE(console, nullptr);
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(MsgSend(fds[1], MSG_ACK, 0, 0x0100, QS_ADDRESS, nullptr, 0));
  HandlePacketRequest(*s_, *unit_[1], Msg(MSG_PACKET_REQUEST, 0x0101, QS_ADDRESS));
  ASSERT_TRUE(unit_[1]->held);
  const Overtaker& o = GetParam();
  Message m = Msg(o.code, 0x0100, o.code == MSG_KEY ? 0x0102 : QS_ADDRESS);
  if (o.code == MSG_KEY) {
    m.header.len = 4;
    m.payload[0] = 'k';
  } else {
    UnitDefinition r = unit_[1]->unit;
    r.state = UNIT_RUNNING;
    m.header.len = sizeof r;
    std::memcpy(m.payload, &r, sizeof r);
  }
  if (o.code == MSG_BYE) HandleBye(*s_, *console, m);
  if (o.code == MSG_KEY) HandleKey(*s_, *console, m);
  if (o.code == MSG_UNIT_STATE) HandleUnitState(*s_, *console, m);
  if (o.code == MSG_RUN) HandleCommand(*s_, *console, m);
  std::vector<uint16_t> got;
  for (uint16_t c = Next(1); c != 0xFFFF; c = Next(1)) got.push_back(c);
  EXPECT_EQ(got, o.unit_gets);
  EXPECT_FALSE(unit_[1]->held);
  EXPECT_EQ(unit_[1]->unit.state, o.final_state);
  Message first;
  ASSERT_TRUE(MsgRecv(fds[1], first, 0).ok());
  EXPECT_EQ(first.header.code, o.console_first);
  close(fds[0]);
  close(fds[1]);
}

INSTANTIATE_TEST_SUITE_P(
    HeldRequest, HeldThenConsole,
    ::testing::Values(Overtaker{"Run", MSG_RUN, {MSG_WAIT, MSG_RUN}, UNIT_RUN_PENDING, MSG_ACK},
                      Overtaker{"Key", MSG_KEY, {MSG_WAIT, MSG_KEY}, UNIT_RECV_BLOCK, MSG_SCREEN_TEXT},
                      Overtaker{"Bye", MSG_BYE, {MSG_WAIT, MSG_BYE}, UNIT_RECV_BLOCK, MSG_ACK},
                      Overtaker{"State", MSG_UNIT_STATE, {MSG_WAIT}, UNIT_RUNNING, MSG_ACK}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

}  // namespace
}  // namespace ztrqs
