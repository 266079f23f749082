#include "common/unit_definition.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/fixed_text.h"

using namespace common;

TEST(UnitDefinition, DefaultsByteForByte) {
  UnitDefinition u = UnitDefaults();
  const auto* b = reinterpret_cast<const uint8_t*>(&u);
  EXPECT_EQ(std::memcmp(b + 0, "UNKNOWN\0", 8), 0);
  EXPECT_EQ(b[20] | b[21] << 8, 0);              // unit_id
  EXPECT_EQ(b[24] | b[25] << 8, 100);            // pos_x
  EXPECT_EQ(b[28] | b[29] << 8, 100);            // pos_y
  EXPECT_EQ(std::memcmp(b + 32, "localhost\0", 10), 0);
  EXPECT_EQ(b[52] | b[53] << 8, 1999);           // port
  EXPECT_EQ(b[64], 100);                         // state NO ZUZI
  EXPECT_EQ(std::memcmp(b + 65, "guest\0", 6), 0);
  EXPECT_EQ(b[85], 0);                           // password empty
  EXPECT_EQ(b[100], 0);                          // command line empty
  EXPECT_EQ(b[364] | b[365] << 8, 5);            // start_timeout

  // Every other byte is zero.
  UnitDefinition zero;
  std::memset(&zero, 0, sizeof zero);
  CopyField(zero.name, "UNKNOWN");
  zero.pos_x = zero.pos_y = 100;
  CopyField(zero.host, "localhost");
  zero.port = 1999;
  zero.state = 100;
  CopyField(zero.user, "guest");
  zero.start_timeout = 5;
  EXPECT_EQ(std::memcmp(&zero, &u, sizeof u), 0);
}

TEST(UnitDefinition, FieldsLandAtTheirOffsets) {
  UnitDefinition u;
  std::memset(&u, 0, sizeof u);
  u.unit_id = 0x0102;
  u.pos_x = -2;
  u.port = 0x0304;
  u.highlighted = 1;
  u.state = 116;
  u.process_handle = 0x11223344;
  u.start_timeout = 0x0506;
  const auto* b = reinterpret_cast<const uint8_t*>(&u);
  EXPECT_EQ(b[20], 0x02);
  EXPECT_EQ(b[21], 0x01);
  EXPECT_EQ(b[24], 0xFE);
  EXPECT_EQ(b[27], 0xFF);
  EXPECT_EQ(b[52], 0x04);
  EXPECT_EQ(b[60], 1);
  EXPECT_EQ(b[64], 116);
  EXPECT_EQ(b[356], 0x44);
  EXPECT_EQ(b[359], 0x11);
  EXPECT_EQ(b[364], 0x06);
}

TEST(UnitDefinition, DecodeRefusesShortPayload) {
  uint8_t bytes[368] = {};
  UnitDefinition u = UnitDefaults();
  EXPECT_FALSE(DecodeUnitDefinition(bytes, 367, u));
  EXPECT_EQ(u.port, 1999);
  EXPECT_TRUE(DecodeUnitDefinition(bytes, 368, u));
  EXPECT_EQ(u.port, 0);
}

TEST(StateName, Table) {
  struct Case {
    int state;
    const char* text;
  } cases[] = {{100, "NO ZUZI      "}, {101, "GHOST        "}, {102, "REXEC FAILED "},
               {103, "START PENDING"}, {104, "STARTED      "}, {105, "START TIMEOUT"},
               {106, "UNKNOWN      "}, {107, "COMPLETED    "}, {116, "SCANF        "},
               {0, "UNKNOWN      "},   {120, "UNKNOWN      "}, {255, "UNKNOWN      "}};
  for (const auto& c : cases) EXPECT_STREQ(StateName(c.state), c.text) << c.state;
  int used = 0;
  for (const auto& e : StateNames) {
    if (e.text == nullptr) continue;
    ++used;
    EXPECT_EQ(std::strlen(e.text), kStateNameWidth) << e.text;
  }
  EXPECT_EQ(used, 17);
}

TEST(FixedText, CutAndAlwaysTerminated) {
  char field[5];
  std::memset(field, 'x', sizeof field);
  CopyField(field, "abcdefgh");
  EXPECT_EQ(std::memcmp(field, "abcd\0", 5), 0);
  CopyField(field, "ab");
  EXPECT_EQ(std::memcmp(field, "ab\0\0\0", 5), 0);
  char full[3] = {'a', 'b', 'c'};
  EXPECT_EQ(FieldText(full), "abc");
}
