#include "zn/core/unit_map.h"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "zn/core/commands.h"
#include "zn/core/console.h"
#include "zn/core/scripted_ui.h"
#include "zn/core/unit_ops.h"

using namespace common;
using namespace zn::core;

namespace {

// Records what the map asks of the view; answers the context menu with a set command.
class MapRecordingUi : public SilentUi {
 public:
  std::vector<std::string> calls;
  int menu_answer = 0;
  ContextMenuEnabled menu_enabled{};

  MsgAnswer MessageBox(const std::string&, const std::string&, MsgIcon, MsgButtons) override {
    calls.push_back("box");
    return MsgAnswer::kOk;
  }
  void RedrawMap() override { calls.push_back("map"); }
  void RedrawUnit(int index) override { calls.push_back("unit " + std::to_string(index)); }
  int TrackContextMenu(int x, int y, const ContextMenuEnabled& enabled) override {
    calls.push_back("menu " + std::to_string(x) + "," + std::to_string(y));
    menu_enabled = enabled;
    return menu_answer;
  }
};

struct Pos {
  int x, y;
};

class UnitMapTest : public ::testing::Test {
 protected:
  MapRecordingUi ui;
  Console console{ui};

  // Units at the given positions, index order, nothing highlighted, no selection, order reset.
  void Place(std::vector<Pos> positions, uint8_t state = UNIT_NO_SERVER) {
    console.project.count = 0;
    for (const Pos& p : positions) {
      int n = UnitInsert(console.project);
      ASSERT_GT(n, 0);
      console.project.units[n - 1].pos_x = p.x;
      console.project.units[n - 1].pos_y = p.y;
      console.project.units[n - 1].state = state;
    }
    StackingOrderReset(console.map);
    console.selected_unit = -1;
    ui.calls.clear();
  }
  std::vector<int> Order() const {
    return std::vector<int>(console.map.stacking_order, console.map.stacking_order + console.project.count);
  }
  std::vector<int> Highlighted() const {
    std::vector<int> h;
    for (int i = 0; i < console.project.count; ++i)
      if (console.project.units[i].highlighted) h.push_back(i);
    return h;
  }
  using Calls = std::vector<std::string>;
};

TEST(UnitMapGeometry, RectanglesOfAUnit) {
  EXPECT_EQ(IconRect(100, 100), (MapRect{84, 84, 116, 116}));
  EXPECT_EQ(LabelRect(100, 100), (MapRect{44, 117, 156, 176}));
  MapRect cell = CellRect(100, 100);
  EXPECT_EQ(cell, (MapRect{44, 84, 156, 176}));
  EXPECT_EQ(cell.width(), 112);
  EXPECT_EQ(cell.height(), 92);
  // One step right and down covers both cells; a step of nothing covers one cell.
  EXPECT_EQ(DragArea(100, 100, 103, 98), (MapRect{44, 82, 159, 176}));
  EXPECT_EQ(DragArea(100, 100, 100, 100), cell);
  EXPECT_EQ(ProjectLabelRect(MapRect{0, 0, 400, 301}), (MapRect{0, 150, 400, 301}));
  // Positions read from a file may be anywhere in 32 bits; the rectangles saturate instead of wrapping.
  EXPECT_EQ(CellRect(INT32_MAX, INT32_MIN).right, INT32_MAX);
  EXPECT_EQ(CellRect(INT32_MAX, INT32_MIN).top, INT32_MIN);
  EXPECT_FALSE(InHitSquare(INT32_MIN, 0, INT32_MAX, 0));
}

TEST(UnitMapGeometry, HitSquareIsTheIconOnlyBothEndsIncluded) {
  struct Case {
    int px, py;
    bool hit;
  } cases[] = {
      {100, 100, true},  {84, 84, true},   {116, 116, true},  {84, 116, true},
      {116, 84, true},   {83, 100, false}, {117, 100, false}, {100, 83, false},
      {100, 117, false}, {60, 140, false},  // on the name label, below the icon
      {100, 170, false},                    // label, bottom
      {50, 100, false},                     // inside the cell, beside the icon
  };
  for (const Case& c : cases) EXPECT_EQ(InHitSquare(100, 100, c.px, c.py), c.hit) << c.px << "," << c.py;
}

TEST_F(UnitMapTest, TopmostUnitWinsAndLiftingChangesWhichThatIs) {
  Place({{100, 100}, {110, 100}});                                    // overlap: x 94 .. 116
  EXPECT_EQ(UnitHitTest(console.map, console.project, 100, 100), 1);  // higher index lies on top
  EXPECT_EQ(UnitHitTest(console.map, console.project, 86, 100), 0);
  EXPECT_EQ(UnitHitTest(console.map, console.project, 120, 100), 1);
  EXPECT_EQ(UnitHitTest(console.map, console.project, 100, 130), -1);  // label of both

  // A click on the part of unit 0 that shows lifts it: now it wins where they overlap.
  MapLeftButtonDown(console, 86, 100);
  MapLeftButtonUp(console);
  EXPECT_EQ(console.selected_unit, 0);
  EXPECT_EQ(Order(), (std::vector<int>{1, 0}));
  EXPECT_EQ(UnitHitTest(console.map, console.project, 100, 100), 0);

  // A full repaint puts the highest index on top again; the highlight stays.
  InvalidateMap(console);
  EXPECT_EQ(Order(), (std::vector<int>{0, 1}));
  EXPECT_EQ(UnitHitTest(console.map, console.project, 100, 100), 1);
  EXPECT_EQ(Highlighted(), (std::vector<int>{0}));
  EXPECT_EQ(ui.calls.back(), "map");
}

TEST_F(UnitMapTest, SelectRaiseAndLiftKeepTheOrderWholeAndMoveTheHighlight) {
  Place({{100, 100}, {200, 100}, {300, 100}});
  SelectUnit(console, 0);
  EXPECT_EQ(Order(), (std::vector<int>{1, 2, 0}));
  EXPECT_EQ(Highlighted(), (std::vector<int>{0}));
  EXPECT_EQ(ui.calls, (Calls{"map", "unit 0"}));  // the others redrawn, then the unit on top

  // A state report raises a unit: on top, not highlighted, and the selection's highlight is gone.
  ui.calls.clear();
  RaiseUnit(console, 1);
  EXPECT_EQ(Order(), (std::vector<int>{2, 0, 1}));
  EXPECT_TRUE(Highlighted().empty());
  EXPECT_EQ(ui.calls, (Calls{"map"}));  // the caller draws the raised unit itself

  // An index that names no unit changes nothing.
  ui.calls.clear();
  SelectUnit(console, 3);
  RaiseUnit(console, -1);
  EXPECT_EQ(Order(), (std::vector<int>{2, 0, 1}));
  EXPECT_TRUE(ui.calls.empty());
}

TEST_F(UnitMapTest, SelectUnitNowByIndexOrByRecord) {
  Place({{100, 100}, {200, 100}, {300, 100}});
  EXPECT_EQ(SelectUnitNow(console, &console.project.units[1], -1), 0);
  EXPECT_EQ(Order().back(), 1);
  EXPECT_EQ(Highlighted(), (std::vector<int>{1}));
  EXPECT_EQ(SelectUnitNow(console, nullptr, 2), 0);
  EXPECT_EQ(Highlighted(), (std::vector<int>{2}));

  ui.calls.clear();
  UnitDefinition stranger = console.project.units[0];
  EXPECT_EQ(SelectUnitNow(console, &stranger, -1), 1);
  EXPECT_EQ(SelectUnitNow(console, &console.project.units[3], -1), 1);  // a slot not in use
  EXPECT_EQ(Highlighted(), (std::vector<int>{2}));
  EXPECT_TRUE(ui.calls.empty());
}

TEST_F(UnitMapTest, TabCyclesThroughTheUnitsInIndexOrder) {
  // No units: nothing at all.
  Place({});
  SelectNextUnit(console);
  EXPECT_EQ(console.selected_unit, -1);
  EXPECT_TRUE(ui.calls.empty());

  struct Case {
    int selected, expected;
  } cases[] = {{-1, 0}, {0, 1}, {1, 2}, {2, 0}, {7, 0}, {-5, 0}};
  for (const Case& c : cases) {
    Place({{100, 100}, {200, 100}, {300, 100}});
    console.project.units[0].highlighted = 1;
    console.selected_unit = c.selected;
    SelectNextUnit(console);
    EXPECT_EQ(console.selected_unit, c.expected) << c.selected;
    EXPECT_EQ(Order().back(), c.expected) << c.selected;
    EXPECT_EQ(Highlighted(), (std::vector<int>{c.expected})) << c.selected;
    EXPECT_FALSE(console.map.background);
    EXPECT_EQ(console.map.dragging, 0);
  }
}

TEST(UnitMapRules, ContextMenuEnablingForEveryState) {
  // Items: Stop Run Pause Bye - Rexec Kill - View Properties
  using E = ContextMenuEnabled;
  constexpr bool o = true, _ = false;
  struct Case {
    int state;
    E enabled;
  } cases[] = {
      {100, E{_, _, _, _, _, o, _, _, _, o}},
      {101, E{_, _, _, _, _, o, _, _, o, o}},
      {102, E{_, _, _, _, _, o, _, _, o, o}},
      {103, E{_, _, _, _, _, _, _, _, o, _}},
      {104, E{o, _, o, _, _, _, o, _, o, o}},
      {105, E{_, _, _, _, _, o, _, _, o, o}},
      {106, E{_, _, _, _, _, _, _, _, _, _}},
      {107, E{_, _, _, o, _, _, o, _, o, o}},
      {108, E{o, o, o, _, _, _, o, _, o, _}},
      {109, E{o, _, o, _, _, _, o, _, o, o}},
      {110, E{o, o, o, _, _, _, o, _, o, _}},
      {111, E{_, _, _, _, _, _, o, _, o, _}},
      {112, E{o, o, _, _, _, _, o, _, o, _}},
      {113, E{_, _, _, o, _, _, o, _, o, o}},
      {114, E{_, _, _, _, _, _, o, _, o, _}},
      {115, E{_, _, _, _, _, _, o, _, o, _}},
      {116, E{o, _, o, o, _, _, o, _, o, _}},
      {0, E{}},
      {99, E{}},
      {117, E{}},
      {120, E{}},
      {255, E{}},
  };
  for (const Case& c : cases) EXPECT_EQ(ContextMenuEnabledFor(c.state), c.enabled) << c.state;
}

TEST(UnitMapRules, MenuItemsAndTheirBitmaps) {
  const char* texts[] = {" &Stop",  " &Run",  " &Pause", " &Bye",         "",
                         " &Rexec", " &Kill", "",        " &View screen", " &Properties"};
  int commands[] = {40018, 40019, 40020, 40038, 0, 40036, 40037, 0, 40040, 40021};
  for (int i = 0; i < kContextMenuItems; ++i) {
    EXPECT_STREQ(kContextMenu[i].text, texts[i]);
    EXPECT_EQ(kContextMenu[i].command, commands[i]);
  }
  // RUNNING: Stop is enabled (its enabled bitmap), Run grayed (its grayed bitmap).
  ContextMenuEnabled running = ContextMenuEnabledFor(UNIT_RUNNING);
  EXPECT_EQ(MenuBitmapResource(40018, running[0]), 165);
  EXPECT_EQ(MenuBitmapResource(40019, running[1]), 164);
  EXPECT_EQ(MenuBitmapResource(40038, running[3]), 185);
  EXPECT_EQ(MenuBitmapResource(40036, running[5]), 183);
  EXPECT_EQ(MenuBitmapResource(40021, running[9]), 193);
  EXPECT_EQ(MenuBitmapResource(40040, true), 195);
  EXPECT_EQ(MenuBitmapResource(40001, true), 0);
}

TEST(UnitMapRules, DoubleClickForEveryState) {
  for (int state = 0; state < 256; ++state) {
    int expected = 0;
    if ((state >= 100 && state <= 103) || state == 105 || state == 106) expected = 40021;
    // 116 (SCANF) too: the unit waits for keys, and its screen is where they are typed.
    if (state == 104 || (state >= 107 && state <= 116)) expected = 40040;
    EXPECT_EQ(DoubleClickCommand(state), expected) << state;
  }
}

TEST(UnitMapRules, StateIcons) {
  EXPECT_EQ(StateIconResource(UNIT_NO_SERVER), 193);
  EXPECT_EQ(StateIconResource(UNIT_SCANF), 198);
  EXPECT_EQ(StateIconResource(106), 179);
  EXPECT_EQ(StateIconResource(120), 179);  // drawn as 106
  EXPECT_EQ(kStateIconOrder[0], 106);
  EXPECT_EQ(kStateIconOrder[kStateIconCount - 1], UNIT_SCANF);
}

TEST_F(UnitMapTest, ChoosingAUnitOutsideTheMapSelectsAndLiftsTheOthers) {
  Place({{100, 100}, {200, 100}});
  MapLeftButtonDown(console, 100, 100);
  MapLeftButtonUp(console);
  MapSelectUnit(console, 1);
  EXPECT_EQ(console.selected_unit, 1);
  EXPECT_EQ(console.project.units[1].highlighted, 1);
  EXPECT_EQ(console.project.units[0].highlighted, 0);
  EXPECT_EQ(console.map.dragging, 0);
  MapSelectUnit(console, 5);  // no such unit: nothing changes
  EXPECT_EQ(console.selected_unit, 1);
}

TEST_F(UnitMapTest, DoubleClickSelectsAndReturnsTheStatesCommand) {
  Place({{100, 100}, {200, 100}});
  struct Case {
    uint8_t state;
    int command;
  } cases[] = {{UNIT_NO_SERVER, 40021}, {UNIT_RUNNING, 40040}, {UNIT_SCANF, 40040}};
  for (const Case& c : cases) {
    console.project.units[1].state = c.state;
    console.selected_unit = -1;
    EXPECT_EQ(MapDoubleClick(console, 205, 95), c.command) << int(c.state);
    EXPECT_EQ(console.selected_unit, 1);
  }
  EXPECT_EQ(MapDoubleClick(console, 150, 100), 0);
  EXPECT_EQ(console.selected_unit, -1);
  EXPECT_EQ(console.map.last_x, 150);
}

TEST_F(UnitMapTest, RightClickSelectsAndOffersTheMenuOfTheState) {
  Place({{100, 100}, {200, 100}}, UNIT_RUNNING);
  ui.menu_answer = 40018;
  EXPECT_EQ(MapRightButtonDown(console, 98, 110), 40018);
  EXPECT_EQ(console.selected_unit, 0);
  EXPECT_EQ(Highlighted(), (std::vector<int>{0}));
  EXPECT_EQ(Order().back(), 0);
  EXPECT_EQ(ui.calls, (Calls{"map", "unit 0", "menu 98,110"}));
  EXPECT_EQ(ui.menu_enabled, ContextMenuEnabledFor(UNIT_RUNNING));

  // Nowhere near a unit: no menu, no selection.
  ui.calls.clear();
  EXPECT_EQ(MapRightButtonDown(console, 98, 140), 0);
  EXPECT_EQ(console.selected_unit, -1);
  EXPECT_TRUE(ui.calls.empty());
}

TEST_F(UnitMapTest, DragStepsMoveTheUnitAndMarkTheProjectChanged) {
  Place({{100, 100}, {200, 100}});
  const MapRect client{0, 0, 300, 200};
  MapLeftButtonDown(console, 205, 103);
  EXPECT_EQ(console.selected_unit, 1);
  EXPECT_EQ(console.map.dragging, 1);
  EXPECT_TRUE(console.map.background);
  EXPECT_EQ(Highlighted(), (std::vector<int>{1}));
  EXPECT_EQ(ui.calls, (Calls{"map", "unit 1"}));

  // One step: the unit moves with the pointer, and only it is redrawn, over both cells.
  ui.calls.clear();
  MapMouseMove(console, 210, 100, client);
  UnitDefinition& u = console.project.units[1];
  EXPECT_EQ(u.pos_x, 205);
  EXPECT_EQ(u.pos_y, 97);
  EXPECT_EQ(console.project.dirty, 1);
  EXPECT_EQ(console.map.drag_area, DragArea(200, 100, 205, 97));
  EXPECT_EQ(ui.calls, (Calls{"unit 1"}));

  // No step, no redraw; still marked changed.
  ui.calls.clear();
  console.project.dirty = 0;
  MapMouseMove(console, 210, 100, client);
  EXPECT_TRUE(ui.calls.empty());
  EXPECT_EQ(console.project.dirty, 1);

  // Against the edge the pointer is clamped to the client area.
  MapMouseMove(console, 500, -40, client);
  EXPECT_EQ(u.pos_x, 205 + (299 - 210));
  EXPECT_EQ(u.pos_y, 97 + (0 - 100));
  EXPECT_EQ(console.map.last_x, 299);
  EXPECT_EQ(console.map.last_y, 0);

  MapLeftButtonUp(console);
  EXPECT_EQ(console.map.dragging, 0);
  EXPECT_FALSE(console.map.background);
  console.project.dirty = 0;
  ui.calls.clear();
  MapMouseMove(console, 10, 10, client);  // no button: nothing
  EXPECT_EQ(console.project.dirty, 0);
  EXPECT_TRUE(ui.calls.empty());
  EXPECT_EQ(console.project.units[0].pos_x, 100);  // the other unit never moved
}

TEST_F(UnitMapTest, OnePixelThereAndBackLeavesTheUnitButMarksTheProject) {
  Place({{100, 100}});
  const MapRect client{0, 0, 300, 200};
  MapLeftButtonDown(console, 100, 100);
  MapMouseMove(console, 101, 100, client);
  MapMouseMove(console, 100, 100, client);
  MapLeftButtonUp(console);
  EXPECT_EQ(console.project.units[0].pos_x, 100);
  EXPECT_EQ(console.project.units[0].pos_y, 100);
  EXPECT_EQ(console.project.dirty, 1);
}

TEST_F(UnitMapTest, PressOutsideEveryUnitClearsTheSelectionAndDrawsNothing) {
  Place({{100, 100}});
  SelectUnit(console, 0);
  console.selected_unit = 0;
  ui.calls.clear();
  MapLeftButtonDown(console, 100, 140);  // the label
  EXPECT_EQ(console.selected_unit, -1);
  EXPECT_EQ(console.map.dragging, 0);
  EXPECT_TRUE(ui.calls.empty());
  EXPECT_EQ(Highlighted(), (std::vector<int>{0}));  // the last highlight stays on the screen
  MapMouseMove(console, 120, 120, MapRect{0, 0, 300, 200});
  EXPECT_EQ(console.project.dirty, 0);
  MapLeftButtonUp(console);  // a release without a drag changes nothing
  EXPECT_TRUE(ui.calls.empty());
}

TEST(UnitMapStacking, DeleteKeepsEveryRemainingUnitOnce) {
  struct Case {
    std::vector<int> before;
    int index;
    std::vector<int> after;
  } cases[] = {
      {{0, 1, 2}, 2, {0, 1}},        // the top, as after a selection
      {{1, 2, 0}, 0, {0, 1}},        // selected unit 0 on top; the others move down
      {{0, 2, 1}, 2, {0, 1}},        // a state report raised 1 above the selected 2
      {{2, 0, 3, 1}, 1, {1, 0, 2}},  // from the middle of the order
      {{0}, 0, {}},
  };
  for (const Case& c : cases) {
    UnitMap map;
    for (size_t i = 0; i < c.before.size(); ++i) map.stacking_order[i] = static_cast<int8_t>(c.before[i]);
    StackingOrderDelete(map, c.index, static_cast<int>(c.before.size()));
    std::vector<int> got(map.stacking_order, map.stacking_order + c.after.size());
    EXPECT_EQ(got, c.after) << c.index;
  }
}

TEST(UnitMapStacking, InsertPutsTheNewUnitOnTopAndABrokenOrderIsMended) {
  UnitMap map;
  map.stacking_order[0] = 1;
  map.stacking_order[1] = 0;
  map.stacking_order[2] = 0;  // stale entry beyond the old count
  StackingOrderInsert(map, 3);
  EXPECT_EQ(std::vector<int>(map.stacking_order, map.stacking_order + 3), (std::vector<int>{1, 0, 2}));

  // Duplicates or indices past the count (a table replaced without a repaint) go back to index order.
  map.stacking_order[0] = 2;
  map.stacking_order[1] = 2;
  EnsureStackingOrder(map, 3);
  EXPECT_EQ(std::vector<int>(map.stacking_order, map.stacking_order + 3), (std::vector<int>{0, 1, 2}));
  map.stacking_order[0] = 5;
  EnsureStackingOrder(map, 2);
  EXPECT_EQ(std::vector<int>(map.stacking_order, map.stacking_order + 2), (std::vector<int>{0, 1}));
}

TEST(UnitMapStacking, ShownOrderIsTheOrderOrIndexOrderAndTheMapStaysAsItIs) {
  struct Case {
    std::vector<int> order;
    int count;
    std::vector<int> shown;
  } cases[] = {
      {{2, 0, 1}, 3, {2, 0, 1}},  // whole: as it stands
      {{2, 2, 1}, 3, {0, 1, 2}},  // a unit twice, another missing
      {{0, 5}, 2, {0, 1}},        // an index past the table
      {{-1}, 1, {0}},
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    UnitMap map;
    for (size_t i = 0; i < c.order.size(); ++i) map.stacking_order[i] = static_cast<int8_t>(c.order[i]);
    const std::vector<int> before(map.stacking_order, map.stacking_order + kStackingOrderSize);
    const StackedUnits units = UnitsBottomToTop(map, c.count);
    EXPECT_EQ(std::vector<int>(units.begin(), units.end()), c.shown) << c.count;
    EXPECT_EQ(std::vector<int>(map.stacking_order, map.stacking_order + kStackingOrderSize), before);
  }
}

// Nothing but the table's own changes keeps the order: after each, every unit is in it once, with
// no repaint in between to mend it.
TEST(UnitMapStacking, EveryChangeOfTheTableLeavesTheOrderWhole) {
  char pattern[] = "/tmp/zenthra-unit-map-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  auto write = [&](const std::string& name, int units) {
    std::ofstream out(dir + "/" + name, std::ios::binary);
    out << "P 0 0 0 localhost 2001 guest 00 \"\"\r\n";
    for (int i = 1; i <= units; ++i) out << "U" << i << " " << i << " 100 100 localhost 1999 guest 00 \"\"\r\n";
    return dir + "/" + name;
  };
  ScriptedUi ui;
  Console c{ui};
  auto whole = [&] {
    std::vector<int> order(c.map.stacking_order, c.map.stacking_order + c.project.count);
    std::sort(order.begin(), order.end());
    for (int i = 0; i < c.project.count; ++i)
      if (order[static_cast<size_t>(i)] != i) return false;
    return true;
  };
  // Start-up loads a table over whatever order the map holds.
  for (int i = 0; i < 3; ++i) DispatchCommand(c, IDM_EDIT_INSERT);
  SelectUnit(c, 0);  // order 1, 2, 0
  ConsoleStart(c, write("two.txt", 2));
  ASSERT_EQ(c.project.count, 2);
  EXPECT_TRUE(whole());

  DispatchCommand(c, IDM_EDIT_INSERT);
  ASSERT_EQ(c.project.count, 3);
  EXPECT_TRUE(whole());
  EXPECT_EQ(c.map.stacking_order[2], 2);  // the new unit on top

  SelectUnit(c, 0);
  RaiseReportedUnit(c, 1);  // a report lifts 1 above the selected 0
  c.selected_unit = 0;
  DispatchCommand(c, IDM_EDIT_DELETE);
  ASSERT_EQ(c.project.count, 2);
  EXPECT_TRUE(whole());

  SelectUnit(c, 0);
  c.project.dirty = 0;
  ui.open_choices.push_back(FileChoice{write("one.txt", 1), "one.txt"});
  DispatchCommand(c, IDM_FILE_OPEN);
  ASSERT_EQ(c.project.count, 1);
  EXPECT_TRUE(whole());
  std::filesystem::remove_all(dir);
}

TEST_F(UnitMapTest, ClickAfterTheTableGrewWithoutARepaintStillFindsEveryUnit) {
  Place({{100, 100}, {200, 100}});
  SelectUnit(console, 0);  // order 1, 0
  // A refresh or a load replaces the table with three units before any repaint.
  int n = UnitInsert(console.project);
  console.project.units[n - 1].pos_x = 300;
  console.project.units[n - 1].pos_y = 100;
  console.map.stacking_order[2] = 0;  // what the old order left there
  MapLeftButtonDown(console, 300, 100);
  EXPECT_EQ(console.selected_unit, 2);
  std::vector<int> order = Order();
  std::sort(order.begin(), order.end());
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
}

}  // namespace
