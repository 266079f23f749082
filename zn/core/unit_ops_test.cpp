#include "zn/core/unit_ops.h"

#include <gtest/gtest.h>

#include <cstring>

#include "common/fixed_text.h"

using namespace common;
using namespace zn::core;

namespace {

Project WithUnits(int n) {
  Project p;
  for (int i = 0; i < n; ++i) {
    EXPECT_EQ(UnitInsert(p), i + 1);
    p.units[i].unit_id = static_cast<uint16_t>(i + 1);
    CopyField(p.units[i].name, "U" + std::to_string(i + 1));
  }
  return p;
}

TEST(UnitOps, InsertGivesADefaultUnitAndRefusesTheThirtyFirst) {
  Project p;
  p.units[0].pos_x = 5;  // stale bytes in the slot are overwritten
  ASSERT_EQ(UnitInsert(p), 1);
  const UnitDefinition& u = p.units[0];
  EXPECT_STREQ(u.name, "UNKNOWN");
  EXPECT_EQ(u.unit_id, 0);
  EXPECT_STREQ(u.host, "localhost");
  EXPECT_EQ(u.port, 1999);
  EXPECT_STREQ(u.user, "guest");
  EXPECT_EQ(u.state, UNIT_NO_SERVER);
  EXPECT_EQ(u.start_timeout, 5);
  EXPECT_EQ(u.pos_x, 100);
  EXPECT_EQ(u.pos_y, 100);
  EXPECT_EQ(p.dirty, 0);

  Project full = WithUnits(30);
  const Project before = full;
  EXPECT_EQ(UnitInsert(full), 0);
  EXPECT_EQ(full.count, 30);
  EXPECT_EQ(std::memcmp(full.units, before.units, sizeof full.units), 0);
}

TEST(UnitOps, DeleteMovesTheFollowingUnitsDown) {
  Project p = WithUnits(3);
  p.units[1].highlighted = 1;
  ASSERT_EQ(UnitDelete(p, 1), 1);
  ASSERT_EQ(p.count, 2);
  EXPECT_STREQ(p.units[0].name, "U1");
  EXPECT_STREQ(p.units[1].name, "U3");
  const UnitDefinition zero{};
  EXPECT_EQ(std::memcmp(&p.units[2], &zero, sizeof zero), 0) << "the freed slot holds no stale copy";

  p.units[1].highlighted = 1;
  ASSERT_EQ(UnitDelete(p, 1), 1);  // the last one
  EXPECT_EQ(p.count, 1);
  EXPECT_STREQ(p.units[0].name, "U1");

  p.units[0].highlighted = 1;
  ASSERT_EQ(UnitDelete(p, 0), 1);  // the only one
  EXPECT_EQ(p.count, 0);
}

TEST(UnitOps, DeleteRefusesWhatIsNotASelectedUnit) {
  Project p = WithUnits(3);
  for (auto& u : p.units) u.highlighted = 1;
  p.units[2].highlighted = 0;
  const Project before = p;
  for (int index : {-1, 3, 29, 30, -7, 2}) {  // outside the units in use, or not highlighted
    EXPECT_EQ(UnitDelete(p, index), 0) << index;
    EXPECT_EQ(p.count, before.count) << index;
    EXPECT_EQ(std::memcmp(p.units, before.units, sizeof p.units), 0) << index;
  }
}

TEST(UnitOps, DeleteInAFullTable) {
  Project p = WithUnits(30);
  p.units[29].highlighted = 1;
  ASSERT_EQ(UnitDelete(p, 29), 1);
  EXPECT_EQ(p.count, 29);
  p.units[0].highlighted = 1;
  ASSERT_EQ(UnitDelete(p, 0), 1);
  EXPECT_EQ(p.count, 28);
  EXPECT_STREQ(p.units[0].name, "U2");
  EXPECT_STREQ(p.units[27].name, "U29");
  EXPECT_EQ(p.units[28].name[0], '\0');
}

}  // namespace
