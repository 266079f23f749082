// The comparison of the console's records with a queue server's, where its texts matter.
#include "zn/core/record_compare.h"

#include <gtest/gtest.h>

#include "common/fixed_text.h"

using namespace common;
using namespace zn::core;

namespace {

UnitDefinition Unit(const char* name, uint16_t id, const char* command) {
  UnitDefinition u = UnitDefaults();
  CopyField(u.name, name);
  u.unit_id = id;
  CopyField(u.command_line, command);
  return u;
}

TEST(RecordCompare, AStrangersTextsAreShownEscapedAndLongListsAreCut) {
  Project p;
  p.count = 1;
  p.units[0] = Unit("w1", 1, "run");
  std::vector<UnitDefinition> hub = {Unit("w1", 1, "evil\r\x1b[2Jok")};
  for (uint16_t id = 2; id < 20; ++id) hub.push_back(Unit("x", id, ""));
  const std::vector<RecordDifference> d = CompareUnitRecords(p, hub);
  ASSERT_EQ(d.size(), 19u);
  EXPECT_EQ(d[0].hub_value, "'evil\\x0d\\x1b[2Jok'");
  EXPECT_FALSE(SameUnitRecord(p.units[0], hub[0]));
  EXPECT_TRUE(SameUnitRecord(p.units[0], p.units[0]));
  const std::string text = DifferencesText(d, 3);
  EXPECT_EQ(text,
            "unit 1, command line: 'run' in the file, 'evil\\x0d\\x1b[2Jok' at ZUZI\n"
            "unit 2, unit: (none) in the file, 'x' at ZUZI\n"
            "unit 3, unit: (none) in the file, 'x' at ZUZI\n"
            "... and 16 more\n");
}

}  // namespace
