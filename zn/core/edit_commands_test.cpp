#include "zn/core/edit_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "common/fixed_text.h"
#include "common/trace_log.h"
#include "zn/core/commands.h"
#include "zn/core/dialog_rules.h"
#include "zn/core/scripted_ui.h"
#include "zn/core/unit_map.h"
#include "zn/core/unit_ops.h"

using namespace common;
using namespace zn::core;

namespace {

// Records every call; the sheet and the dialog answer from queues (empty queue = Cancel).
class EditScriptUi : public SilentUi {
 public:
  std::vector<std::string> calls;
  std::deque<std::optional<UnitSheetFields>> sheet_answers;
  std::deque<std::optional<SettingsFields>> settings_answers;
  std::vector<UnitSheetFields> sheets_shown;
  std::vector<SettingsFields> settings_shown;
  std::function<void()> while_sheet_open;

  MsgAnswer MessageBox(const std::string& caption, const std::string& text, MsgIcon, MsgButtons) override {
    calls.push_back("box " + caption + ": " + text);
    return MsgAnswer::kOk;
  }
  std::optional<UnitSheetFields> UnitSheet(const UnitSheetFields& initial) override {
    calls.push_back("sheet " + initial.title);
    sheets_shown.push_back(initial);
    if (while_sheet_open) while_sheet_open();
    return Next(sheet_answers);
  }
  std::optional<SettingsFields> SettingsDialog(const SettingsFields& initial) override {
    calls.push_back("settings");
    settings_shown.push_back(initial);
    return Next(settings_answers);
  }
  void RedrawMap() override { calls.push_back("map"); }
  void RedrawUnit(int index) override { calls.push_back("unit " + std::to_string(index)); }
  int menu_answer = 0;
  int TrackContextMenu(int, int, const ContextMenuEnabled&) override {
    calls.push_back("menu");
    return menu_answer;
  }

 private:
  template <typename T>
  static std::optional<T> Next(std::deque<std::optional<T>>& queue) {
    if (queue.empty()) return std::nullopt;
    std::optional<T> answer = queue.front();
    queue.pop_front();
    return answer;
  }
};

using Calls = std::vector<std::string>;

std::string LastLog() {
  TraceLogStore& log = TraceLogInstance();
  return log.count() > 0 ? log.line(log.count() - 1) : "";
}

class EditCommandsTest : public ::testing::Test {
 protected:
  EditScriptUi ui;
  Console console{ui};

  // n units named U1.., IDs 1.., at x = 100, 200, ...; order reset, nothing selected.
  void Units(int n) {
    for (int i = 0; i < n; ++i) {
      ASSERT_GT(UnitInsert(console.project), 0);
      UnitDefinition& u = console.project.units[i];
      CopyField(u.name, "U" + std::to_string(i + 1));
      u.unit_id = static_cast<uint16_t>(i + 1);
      u.pos_x = 100 * (i + 1);
    }
    StackingOrderReset(console.map);
    console.project.dirty = 0;
    console.selected_unit = -1;
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (int i = 0; i < console.project.count; ++i) names.push_back(FieldText(console.project.units[i].name));
    return names;
  }
  std::vector<int> Order() const {
    return std::vector<int>(console.map.stacking_order, console.map.stacking_order + console.project.count);
  }
  void Select(int k) {
    console.selected_unit = k;
    SelectUnitNow(console, nullptr, k);
    ui.calls.clear();
  }
};

TEST_F(EditCommandsTest, InsertAddsADefaultUnitOnTopAndDrawsIt) {
  EditInsert(console);
  ASSERT_EQ(console.project.count, 1);
  const UnitDefinition& u = console.project.units[0];
  EXPECT_EQ(FieldText(u.name), "UNKNOWN");
  EXPECT_EQ(u.unit_id, 0);
  EXPECT_EQ(FieldText(u.host), "localhost");
  EXPECT_EQ(u.port, 1999);
  EXPECT_EQ(FieldText(u.user), "guest");
  EXPECT_EQ(u.state, UNIT_NO_SERVER);
  EXPECT_EQ(u.pos_x, 100);
  EXPECT_EQ(u.pos_y, 100);
  EXPECT_EQ(console.project.dirty, 1);
  EXPECT_EQ(LastLog(), "Unit UNKNOWN - insterted");
  EXPECT_EQ(ui.calls, (Calls{"unit 0"}));

  // Two more at the same place: each new one lies on top, also over a lifted unit.
  Select(0);
  EditInsert(console);
  EditInsert(console);
  EXPECT_EQ(Order(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(UnitHitTest(console.map, console.project, 100, 100), 2);

  for (int i = 3; i < 30; ++i) EditInsert(console);
  ASSERT_EQ(console.project.count, 30);
  console.project.dirty = 0;
  ui.calls.clear();
  EditInsert(console);  // the 31st
  EXPECT_EQ(console.project.count, 30);
  EXPECT_EQ(console.project.dirty, 0);
  EXPECT_TRUE(ui.calls.empty());
}

TEST_F(EditCommandsTest, DeleteRemovesTheSelectedUnitAndSelectsTheOneThatMovedIntoItsPlace) {
  struct Case {
    int units, deleted;
    std::vector<std::string> names_after;
    int selected_after;
  } cases[] = {
      {3, 1, {"U1", "U3"}, 1},  // the former unit 2 is now unit 1, and selected
      {3, 0, {"U2", "U3"}, 0},
      {3, 2, {"U1", "U2"}, 0},  // the last one went: the first unit
      {1, 0, {}, -1},           // the only one: nothing left, nothing selected
  };
  for (const Case& c : cases) {
    console.project = Project{};
    Units(c.units);
    Select(c.deleted);
    EditDelete(console);
    EXPECT_EQ(Names(), c.names_after) << c.deleted;
    EXPECT_EQ(console.selected_unit, c.selected_after) << c.deleted;
    EXPECT_EQ(console.project.dirty, 1);
    for (int i = 0; i < console.project.count; ++i) {
      EXPECT_EQ(console.project.units[i].highlighted != 0, i == c.selected_after) << c.deleted << " " << i;
    }
    if (c.selected_after >= 0) {
      EXPECT_EQ(Order().back(), c.selected_after);
      EXPECT_EQ(ui.calls, (Calls{"map", "map", "unit " + std::to_string(c.selected_after)}));
    } else {
      EXPECT_EQ(ui.calls, (Calls{"map"}));
    }
    std::vector<int> order = Order();
    std::sort(order.begin(), order.end());
    for (int i = 0; i < console.project.count; ++i) EXPECT_EQ(order[i], i);
    UnitDefinition zero{};
    EXPECT_EQ(std::memcmp(&console.project.units[c.units - 1], &zero, sizeof zero), 0);
  }
}

TEST_F(EditCommandsTest, DeleteWithoutAHighlightedSelectionDeletesNothing) {
  Units(3);
  for (int selected : {-1, 1, 3, 7}) {  // none, not highlighted, past the table
    console.selected_unit = selected;
    ui.calls.clear();
    EditDelete(console);
    EXPECT_EQ(console.project.count, 3) << selected;
    EXPECT_EQ(console.project.dirty, 0);
    EXPECT_EQ(LastLog(), "nothing to delete");
    EXPECT_TRUE(ui.calls.empty());
  }
  // The selection lost its highlight to a state report that raised another unit.
  Select(1);
  RaiseUnit(console, 2);
  EditDelete(console);
  EXPECT_EQ(console.project.count, 3);
  EXPECT_EQ(LastLog(), "nothing to delete");
}

TEST_F(EditCommandsTest, NextIsTab) {
  Units(3);
  EditNext(console);
  EXPECT_EQ(console.selected_unit, 0);
  EditNext(console);
  EditNext(console);
  EditNext(console);
  EXPECT_EQ(console.selected_unit, 0);
  EXPECT_NE(console.project.units[0].highlighted, 0);
}

TEST_F(EditCommandsTest, PropertiesNeedASelection) {
  Units(2);
  UnitProperties(console);
  EXPECT_TRUE(ui.calls.empty());
}

TEST_F(EditCommandsTest, PropertiesTakeTheConfirmedValues) {
  Units(2);
  Select(1);
  UnitSheetFields typed = UnitSheetFieldsFrom(console.project.units[1]);
  typed.name = "worker";
  typed.unit_id = "12abc";
  typed.host = "node7";
  typed.command_line = "zenthra-pi 100";
  typed.port = "70000";
  typed.user = "alice";
  typed.password = "a-password-longer-than-13";
  ui.sheet_answers.push_back(typed);
  UnitProperties(console);

  const UnitDefinition& u = console.project.units[1];
  EXPECT_EQ(FieldText(u.name), "worker");
  EXPECT_EQ(u.unit_id, 12);
  EXPECT_EQ(FieldText(u.host), "node7");
  EXPECT_EQ(FieldText(u.command_line), "zenthra-pi 100");
  EXPECT_EQ(u.port, 4464);
  EXPECT_EQ(FieldText(u.user), "alice");
  EXPECT_EQ(FieldText(u.password), "a-password-lo");
  EXPECT_EQ(u.pos_x, 200);
  EXPECT_EQ(console.project.dirty, 1);
  EXPECT_EQ(LastLog(), "IDM_U_PROPER 1");
  EXPECT_EQ(ui.calls, (Calls{"sheet U2", "map"}));
  EXPECT_EQ(ui.sheets_shown[0].name, "U2");
  EXPECT_EQ(ui.sheets_shown[0].unit_id, "2");
}

TEST_F(EditCommandsTest, PropertiesCancelLeavesUnitAndDirtyFlag) {
  Units(1);
  Select(0);
  UnitDefinition before = console.project.units[0];
  UnitProperties(console);  // the script cancels
  EXPECT_EQ(std::memcmp(&before, &console.project.units[0], sizeof before), 0);
  EXPECT_EQ(console.project.dirty, 0);
  EXPECT_EQ(ui.calls, (Calls{"sheet U1"}));
}

TEST_F(EditCommandsTest, ARefusedOkShowsTheBoxAndTheSheetAgainWithTheTypedValues) {
  Units(1);
  Select(0);
  UnitDefinition before = console.project.units[0];
  UnitSheetFields typed = UnitSheetFieldsFrom(before);
  typed.unit_id = "";
  typed.host = "elsewhere";
  ui.sheet_answers.push_back(typed);  // then Cancel
  UnitProperties(console);
  EXPECT_EQ(ui.calls, (Calls{"sheet U1", "box ALALAL - Run: Invalid ID number", "sheet U1"}));
  ASSERT_EQ(ui.sheets_shown.size(), 2u);
  EXPECT_EQ(ui.sheets_shown[1].host, "elsewhere");
  EXPECT_EQ(std::memcmp(&before, &console.project.units[0], sizeof before), 0);
  EXPECT_EQ(console.project.dirty, 0);

  // A bad port, then a good one.
  ui.calls.clear();
  typed = UnitSheetFieldsFrom(before);
  typed.port = "x";
  ui.sheet_answers.push_back(typed);
  typed.port = "2500";
  ui.sheet_answers.push_back(typed);
  UnitProperties(console);
  EXPECT_EQ(ui.calls, (Calls{"sheet U1", "box ALALAL - Run: Invalid Port number", "sheet U1", "map"}));
  EXPECT_EQ(console.project.units[0].port, 2500);
}

TEST_F(EditCommandsTest, FieldsLeftAsShownKeepTheRecordsValue) {
  Units(1);
  Select(0);
  CopyField(console.project.units[0].password, "fourteenchars!");  // as a project file can carry it
  UnitSheetFields typed = UnitSheetFieldsFrom(console.project.units[0]);
  typed.name = "renamed";
  ui.sheet_answers.push_back(typed);
  UnitProperties(console);
  EXPECT_EQ(FieldText(console.project.units[0].name), "renamed");
  EXPECT_EQ(FieldText(console.project.units[0].password), "fourteenchars!");
}

TEST_F(EditCommandsTest, AStateReportWhileTheSheetIsOpenIsNotUndone) {
  Units(1);
  Select(0);
  ui.while_sheet_open = [this] {
    console.project.units[0].state = UNIT_RUNNING;
    console.project.units[0].process_handle = 77;
  };
  UnitSheetFields typed = UnitSheetFieldsFrom(console.project.units[0]);
  typed.host = "node2";
  ui.sheet_answers.push_back(typed);
  UnitProperties(console);
  EXPECT_EQ(FieldText(console.project.units[0].host), "node2");
  EXPECT_EQ(console.project.units[0].state, UNIT_RUNNING);
  EXPECT_EQ(console.project.units[0].process_handle, 77u);
}

TEST_F(EditCommandsTest, DoubleAndRightClicksOnTheMapReachTheCommands) {
  Units(2);
  // A double click on a new unit opens its properties; on a running one its screen, not the sheet.
  DispatchCommand(console, MapDoubleClick(console, 100, 100));
  EXPECT_EQ(ui.calls, (Calls{"sheet U1"}));
  console.project.units[1].state = UNIT_SCANF;
  ui.calls.clear();
  EXPECT_EQ(MapDoubleClick(console, 200, 100), IDM_U_VIEW);  // its screen, where it takes keys
  EXPECT_TRUE(ui.calls.empty());

  // Properties chosen from the context menu act on the unit that was right-clicked.
  ui.menu_answer = 40021;
  console.project.units[1].state = UNIT_NO_SERVER;
  DispatchCommand(console, MapRightButtonDown(console, 200, 100));
  EXPECT_EQ(ui.calls, (Calls{"map", "unit 1", "menu", "sheet U2"}));
}

TEST_F(EditCommandsTest, SettingsStoreNameServerAndLabel) {
  ui.settings_answers.push_back(SettingsFields{"ABCDEFGHIJKL", "qs1", "2001"});
  ProjectSettings(console);
  EXPECT_EQ(FieldText(console.project.name), "ABCDEFGHI");
  EXPECT_EQ(FieldText(console.project.label), "ABCDEFGHI\nqs1:2001");
  EXPECT_EQ(console.project.dirty, 1);
  EXPECT_EQ(ui.calls, (Calls{"settings", "map"}));
  EXPECT_EQ(ui.settings_shown[0].name, "NONAME");
  EXPECT_EQ(ui.settings_shown[0].host, "localhost");
  EXPECT_EQ(ui.settings_shown[0].port, "2001");

  ui.settings_answers.push_back(SettingsFields{"P1", "qs1", "2001"});
  EXPECT_TRUE(ProjectSettingsDialog(console));
  EXPECT_EQ(FieldText(console.project.label), "P1\nqs1:2001");
}

TEST_F(EditCommandsTest, SettingsWithABadPortStayOpenAndCancelChangesNothing) {
  ui.settings_answers.push_back(SettingsFields{"P2", "qs2", ""});  // then Cancel
  ProjectSettings(console);
  EXPECT_EQ(ui.calls, (Calls{"settings", "box BBB: Invalid Port number", "settings", "map"}));
  EXPECT_EQ(ui.settings_shown[1].name, "P2");
  EXPECT_EQ(FieldText(console.project.name), "NONAME");
  EXPECT_EQ(FieldText(console.project.server_host), "localhost");
  EXPECT_EQ(console.project.server_port, 2001);
  EXPECT_EQ(console.project.dirty, 0);
  EXPECT_FALSE(ProjectSettingsDialog(console));
}

}  // namespace
