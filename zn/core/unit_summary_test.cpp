// The console's at-a-glance texts.
#include "zn/core/unit_summary.h"

#include <gtest/gtest.h>

#include "common/fixed_text.h"
#include "zn/core/scripted_ui.h"
#include "zn/core/zncore_testing.h"

using namespace common;
using namespace zn::core;

namespace {

TEST(UnitSummary, ConnectionAndCountsPerState) {
  ScriptedUi ui;
  Console c{ui};
  SetProject(c, "P1", 2101, {{"A", 1}, {"B", 2}, {"C", 3}, {"D", 4}});
  EXPECT_EQ(ConnectionSummary(c), "hub 127.0.0.1:2101, not registered");
  c.project.units[0].state = UNIT_RUNNING;
  c.project.units[1].state = UNIT_GHOST;
  c.project.units[2].state = UNIT_RUNNING;
  c.project.units[3].state = 250;  // no such state: counted as the table's unknown
  EXPECT_EQ(StateCounts(c.project), "1 UNKNOWN, 1 GHOST, 2 RUNNING");
  c.project.count = 0;
  EXPECT_EQ(StateCounts(c.project), "no units");
}

TEST(UnitSummary, TooltipAndListRowsCarryHostCommandStateAndToken) {
  ScriptedUi ui;
  Console c{ui};
  SetProject(c, "P1", 2101, {{"A", 7}});
  UnitDefinition& u = c.project.units[0];
  CopyField(u.host, "node3");
  u.port = 2002;
  CopyField(u.command_line, "pi --digits 50");
  u.state = UNIT_SCANF;
  u.process_handle = 0x1234ABCD;
  EXPECT_EQ(UnitTooltip(c.project, 0),
            "A (ID 7)\nhost: node3:2002\ncommand: pi --digits 50\nstate: SCANF\ntoken: 1234ABCD");
  EXPECT_EQ(UnitTooltip(c.project, 1), "");
  EXPECT_EQ(UnitTooltip(c.project, -1), "");
  // The last exit report, only for the unit of this project it was made for.
  ExitReports reports;
  EXPECT_EQ(UnitTooltip(c.project, 0, &reports), UnitTooltip(c.project, 0));
  reports.Note("OTHER", "A", "exit code 9");
  EXPECT_EQ(UnitTooltip(c.project, 0, &reports), UnitTooltip(c.project, 0));
  reports.Note("P1", "A", "exit code 2");
  reports.Note("P1", "A", "exit code 3");
  EXPECT_EQ(UnitTooltip(c.project, 0, &reports), UnitTooltip(c.project, 0) + "\nlast exit: exit code 3");
  const std::vector<UnitListRow> rows = UnitListRows(c.project);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, "A");
  EXPECT_EQ(rows[0].id, 7);
  EXPECT_EQ(rows[0].host, "node3");
  EXPECT_EQ(rows[0].state, "SCANF");
  EXPECT_EQ(rows[0].token, "1234ABCD");
  u.process_handle = 0;
  CopyField(u.command_line, "");
  EXPECT_EQ(UnitTooltip(c.project, 0), "A (ID 7)\nhost: node3:2002\ncommand: (none)\nstate: SCANF");
}

TEST(UnitSummary, Durations) {
  const std::pair<int64_t, const char*> cases[] = {
      {-3, "0 s"}, {0, "0 s"}, {59, "59 s"}, {60, "1 min 0 s"}, {3599, "59 min 59 s"}, {7800, "2 h 10 min"}};
  for (const auto& [seconds, text] : cases) EXPECT_EQ(DurationText(seconds), text) << seconds;
}

}  // namespace
