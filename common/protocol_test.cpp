#include "common/protocol.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/framing.h"

using namespace common;

TEST(MessageName, KnownUnknownAndStoredOrder) {
  EXPECT_STREQ(MessageName(0), "unknown message");
  EXPECT_STREQ(MessageName(218), "unknown message");
  EXPECT_STREQ(MessageName(211), "ping received");
  EXPECT_STREQ(MessageName(212), "unregister project");
  EXPECT_STREQ(MessageName(216), "Hi unit, this is  your PROID");
  EXPECT_STREQ(MessageName(237), "key pressed");
  EXPECT_STREQ(MessageName(240), "unknown message");
}

TEST(MessageName, TableHasThirtyEntriesTwentySixUsed) {
  int used = 0;
  for (const auto& e : MessageNames) used += e.text != nullptr;
  EXPECT_EQ(used, 26);
  // 212 is stored before 211.
  int i212 = -1, i211 = -1;
  for (int i = 0; i < static_cast<int>(kMessageNameCount); ++i) {
    if (MessageNames[i].text && MessageNames[i].code == 212) i212 = i;
    if (MessageNames[i].text && MessageNames[i].code == 211) i211 = i;
  }
  EXPECT_LT(i212, i211);
}

TEST(Addresses, AnySourceIsLowByteFF) {
  EXPECT_TRUE(IsAnySource(0x00FF));
  EXPECT_TRUE(IsAnySource(0x01FF));
  EXPECT_FALSE(IsAnySource(0x0101));
  EXPECT_FALSE(IsAnySource(QS_ADDRESS & 0xFF00));
  EXPECT_EQ(ProjectOf(0x0203), 0x0200);
  EXPECT_EQ(UnitIdOf(0x0203), 0x03);
}

TEST(EncodeMessage, WorkedBytes) {
  // MSG_PING from the server to console 0x0100: 16 bytes, all fields little-endian, zero trailer.
  auto bytes = EncodeMessage(MSG_PING, 0, QS_ADDRESS, 0x0100, nullptr, 0);
  const std::vector<uint8_t> want = {0xD3, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0x00, 0x01,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
  EXPECT_EQ(bytes, want);

  uint8_t record[368];
  std::memset(record, 0xAB, sizeof record);
  bytes = EncodeMessage(MSG_UNIT_DEFINITION, PKT_REPLACE, 0x0100, QS_ADDRESS, record, sizeof record);
  ASSERT_EQ(bytes.size(), 384u);
  EXPECT_EQ(bytes[0], 208);
  EXPECT_EQ(bytes[2], 1);
  EXPECT_EQ(bytes[8], 0x70);  // 368 = 0x0170
  EXPECT_EQ(bytes[9], 0x01);
  EXPECT_EQ(bytes[12], 0xAB);
  EXPECT_EQ(bytes[379], 0xAB);
  for (size_t i = 380; i < 384; ++i) EXPECT_EQ(bytes[i], 0) << i;

  // A null payload is sent without payload whatever len says.
  EXPECT_EQ(EncodeMessage(MSG_ACK, 0, 0, 0, nullptr, 20).size(), 16u);
}
