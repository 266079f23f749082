// The packet store on its own: layout, PKTIDs, replacement and look-up.
#include "ztr/ztrqs/packets.h"

#include <gtest/gtest.h>

#include <memory>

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
  BufferPktDel(buffer_, outside);
  BufferPktDel(buffer_, buffer_->write);
  EXPECT_EQ(buffer_->count, 1);
}

}  // namespace
}  // namespace ztrqs
