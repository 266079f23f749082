// The unit map model: geometry, icons, the context menu, the stacking order and the mouse steps.
#include "zn/core/unit_map.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "zn/core/command_ids.h"
#include "zn/core/console.h"

using namespace common;

namespace zn::core {

namespace {

constexpr int kHalfIcon = kIconWidth / 2;            // 16
constexpr int kHalfCell = kHalfIcon + kLabelMargin;  // 56

// Positions come from project files as any int32; the arithmetic of the map must not overflow on them.
int Clamp32(int64_t v) {
  return static_cast<int>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

MapRect MakeRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return {Clamp32(left), Clamp32(top), Clamp32(right), Clamp32(bottom)};
}

// Bits of the ten context-menu items, in item order.
enum : unsigned {
  kStop = 1u << 0,
  kRun = 1u << 1,
  kPause = 1u << 2,
  kBye = 1u << 3,
  kRexec = 1u << 5,
  kKill = 1u << 6,
  kView = 1u << 8,
  kProps = 1u << 9,
};

unsigned EnabledItems(int state) {
  switch (state) {
    case UNIT_NO_SERVER:
      return kRexec | kProps;
    case UNIT_GHOST:
    case UNIT_REXEC_FAILED:
    case UNIT_START_TIMEOUT:
      return kRexec | kView | kProps;
    case UNIT_START_PENDING:
      return kView;
    case UNIT_STARTED:
    case UNIT_RUNNING:
      return kStop | kPause | kKill | kView | kProps;
    case UNIT_COMPLETED:
    case UNIT_STOPPED:
      return kBye | kKill | kView | kProps;
    case UNIT_BARRIER:
    case UNIT_RECV_BLOCK:
      return kStop | kRun | kPause | kKill | kView;
    case UNIT_PAUSE_PENDING:
    case UNIT_STOP_PENDING:
    case UNIT_RUN_PENDING:
      return kKill | kView;
    case UNIT_PAUSED:
      return kStop | kRun | kKill | kView;
    case UNIT_SCANF:
      return kStop | kPause | kBye | kKill | kView;
    default:  // 106 and every value outside the table
      return 0;
  }
}

bool ValidIndex(const Project& project, int k) {
  return k >= 0 && k < project.count;
}

int Count(const Console& console) {
  return std::clamp(console.project.count, 0, kStackingOrderSize);
}

}  // namespace

MapRect IconRect(int x, int y) {
  return MakeRect(int64_t{x} - kHalfIcon, int64_t{y} - kHalfIcon, int64_t{x} + kHalfIcon,
                  int64_t{y} + kHalfIcon);
}

MapRect LabelRect(int x, int y) {
  return MakeRect(int64_t{x} - kHalfCell, int64_t{y} + kHalfIcon + 1, int64_t{x} + kHalfCell,
                  int64_t{y} + kHalfIcon + kLabelHeight);
}

MapRect CellRect(int x, int y) {
  return MakeRect(int64_t{x} - kHalfCell, int64_t{y} - kHalfIcon, int64_t{x} + kHalfCell,
                  int64_t{y} + kHalfIcon + kLabelHeight);
}

bool InHitSquare(int x, int y, int px, int py) {
  int64_t dx = int64_t{px} - x;
  int64_t dy = int64_t{py} - y;
  return dx >= -kHalfIcon && dx <= kHalfIcon && dy >= -kHalfIcon && dy <= kHalfIcon;
}

MapRect DragArea(int x, int y, int x2, int y2) {
  int64_t left = int64_t{std::min(x, x2)} - kHalfCell;
  int64_t top = int64_t{std::min(y, y2)} - kHalfIcon;
  int64_t width = std::max<int64_t>(int64_t{std::max(x, x2)} + kHalfCell - left, 1);
  int64_t height = std::max<int64_t>(int64_t{std::max(y, y2)} + kHalfIcon + kLabelHeight - top, 1);
  return MakeRect(left, top, left + width, top + height);
}

MapRect ProjectLabelRect(const MapRect& client) {
  MapRect r = client;
  r.top = client.top + client.height() / 2;
  return r;
}

const uint8_t kStateIconOrder[kStateIconCount] = {106, 100, 101, 103, 104, 105, 102, 107, 108,
                                                  115, 109, 110, 111, 112, 114, 113, 116};

int StateIconResource(int state) {
  switch (state) {
    case UNIT_NO_SERVER:
      return 193;
    case UNIT_GHOST:
      return 176;
    case UNIT_REXEC_FAILED:
      return 181;
    case UNIT_START_PENDING:
      return 173;
    case UNIT_STARTED:
      return 159;
    case UNIT_START_TIMEOUT:
      return 178;
    case UNIT_COMPLETED:
      return 160;
    case UNIT_BARRIER:
      return 185;
    case UNIT_RUNNING:
      return 186;
    case UNIT_RECV_BLOCK:
      return 158;
    case UNIT_PAUSE_PENDING:
      return 175;
    case UNIT_PAUSED:
      return 161;
    case UNIT_STOPPED:
      return 196;
    case UNIT_STOP_PENDING:
      return 174;
    case UNIT_RUN_PENDING:
      return 195;
    case UNIT_SCANF:
      return 198;
    default:  // 106 and any state without an icon of its own
      return 179;
  }
}

int MenuBitmapResource(int command, bool enabled) {
  struct Entry {
    int command, enabled, grayed;
  };
  static constexpr Entry kBitmaps[] = {
      {IDM_U_STOP, 165, 186},  {IDM_U_RUN, 187, 164},  {IDM_U_PAUSE, 166, 188},  {IDM_U_BYE, 191, 185},
      {IDM_U_REXEC, 190, 183}, {IDM_U_KILL, 189, 182}, {IDM_U_PROPER, 193, 192}, {IDM_U_VIEW, 195, 194},
  };
  for (const Entry& e : kBitmaps) {
    if (e.command == command) return enabled ? e.enabled : e.grayed;
  }
  return 0;
}

const ContextMenuItem kContextMenu[kContextMenuItems] = {
    {" &Stop", IDM_U_STOP},
    {" &Run", IDM_U_RUN},
    {" &Pause", IDM_U_PAUSE},
    {" &Bye", IDM_U_BYE},
    {"", 0},
    {" &Rexec", IDM_U_REXEC},
    {" &Kill", IDM_U_KILL},
    {"", 0},
    {" &View screen", IDM_U_VIEW},
    {" &Properties", IDM_U_PROPER},
};

ContextMenuEnabled ContextMenuEnabledFor(int state) {
  unsigned bits = EnabledItems(state);
  ContextMenuEnabled enabled{};
  for (int i = 0; i < kContextMenuItems; ++i) enabled[i] = kContextMenu[i].command != 0 && (bits >> i & 1u);
  return enabled;
}

int DoubleClickCommand(int state) {
  // Before its program is connected a unit's properties are what there is to look at.
  if (ProgramNotConnected(state) || state == 106) return IDM_U_PROPER;
  switch (state) {
    case UNIT_STARTED:
    case UNIT_COMPLETED:
    case UNIT_BARRIER:
    case UNIT_RUNNING:
    case UNIT_RECV_BLOCK:
    case UNIT_PAUSE_PENDING:
    case UNIT_PAUSED:
    case UNIT_STOPPED:
    case UNIT_STOP_PENDING:
    case UNIT_RUN_PENDING:
    // A unit that waits for keys is best answered in its screen.
    case UNIT_SCANF:
      return IDM_U_VIEW;
    default:  // every value outside the table
      return 0;
  }
}

void StackingOrderReset(UnitMap& map) {
  for (int i = 0; i < kStackingOrderSize; ++i) map.stacking_order[i] = static_cast<int8_t>(i);
}

void StackingOrderInsert(UnitMap& map, int new_count) {
  if (new_count < 1 || new_count > kStackingOrderSize) return;
  EnsureStackingOrder(map, new_count - 1);
  map.stacking_order[new_count - 1] = static_cast<int8_t>(new_count - 1);
}

void StackingOrderDelete(UnitMap& map, int index, int old_count) {
  if (old_count < 1 || old_count > kStackingOrderSize || index < 0 || index >= old_count) return;
  EnsureStackingOrder(map, old_count);
  int j = 0;
  for (int i = 0; i < old_count; ++i) {
    int u = map.stacking_order[i];
    if (u == index) continue;
    map.stacking_order[j++] = static_cast<int8_t>(u > index ? u - 1 : u);
  }
  // The freed top entry keeps no stale index of the table's old length.
  map.stacking_order[old_count - 1] = static_cast<int8_t>(old_count - 1);
}

void EnsureStackingOrder(UnitMap& map, int count) {
  const StackedUnits units = UnitsBottomToTop(map, count);
  std::copy(units.begin(), units.end(), map.stacking_order);
}

StackedUnits UnitsBottomToTop(const UnitMap& map, int count) {
  StackedUnits units{};
  units.count = std::clamp(count, 0, kStackingOrderSize);
  bool seen[kStackingOrderSize] = {};
  bool whole = true;
  for (int i = 0; i < units.count && whole; ++i) {
    const int u = map.stacking_order[i];
    whole = u >= 0 && u < units.count && !seen[u];
    if (whole) seen[u] = true;
    units.index[i] = static_cast<int8_t>(u);
  }
  if (!whole) {
    for (int i = 0; i < units.count; ++i) units.index[i] = static_cast<int8_t>(i);
  }
  return units;
}

bool UnitContains(const Project& project, int px, int py, int k) {
  if (k < 0 || k >= kProjectUnits) return false;
  const UnitDefinition& u = project.units[k];
  return InHitSquare(u.pos_x, u.pos_y, px, py);
}

int UnitHitTest(const UnitMap& map, const Project& project, int px, int py) {
  const StackedUnits units = UnitsBottomToTop(map, project.count);
  for (int i = units.count - 1; i >= 0; --i) {
    if (UnitContains(project, px, py, units.index[i])) return units.index[i];
  }
  return -1;
}

void InvalidateMap(Console& console) {
  int count = Count(console);
  for (int i = 0; i < count; ++i) console.map.stacking_order[i] = static_cast<int8_t>(i);
  console.ui->RedrawMap();
}

void LiftUnit(Console& console, int k) {
  Project& project = console.project;
  if (!ValidIndex(project, k)) return;
  int count = Count(console);
  UnitMap& map = console.map;
  EnsureStackingOrder(map, count);
  int j = 0;
  for (int i = 0; i < count; ++i) {
    int u = map.stacking_order[i];
    if (u == k) continue;
    project.units[u].highlighted = 0;
    map.stacking_order[j++] = static_cast<int8_t>(u);
  }
  // Entry count - 1 is the caller's to fill; until then it names k, so the order stays whole.
  map.stacking_order[count - 1] = static_cast<int8_t>(k);
  console.ui->RedrawMap();
}

void RaiseUnit(Console& console, int k) {
  if (!ValidIndex(console.project, k)) return;
  LiftUnit(console, k);
  console.map.stacking_order[Count(console) - 1] = static_cast<int8_t>(k);
}

void RaiseReportedUnit(Console& console, int k) {
  if (!ValidIndex(console.project, k)) return;
  const int count = Count(console);
  UnitMap& map = console.map;
  EnsureStackingOrder(map, count);
  int j = 0;
  for (int i = 0; i < count; ++i)
    if (map.stacking_order[i] != k) map.stacking_order[j++] = map.stacking_order[i];
  map.stacking_order[count - 1] = static_cast<int8_t>(k);
  console.ui->RedrawMap();
}

void SelectUnit(Console& console, int k) {
  if (!ValidIndex(console.project, k)) return;
  RaiseUnit(console, k);
  console.project.units[k].highlighted = 1;
  console.ui->RedrawUnit(k);
}

int SelectUnitNow(Console& console, const UnitDefinition* record, int k) {
  Project& project = console.project;
  if (k < 0) {
    k = -1;
    for (int i = 0; i < Count(console); ++i) {
      if (&project.units[i] == record) k = i;
    }
  }
  if (!ValidIndex(project, k)) return 1;
  SelectUnit(console, k);
  return 0;
}

void MapSelectUnit(Console& console, int k) {
  if (!ValidIndex(console.project, k)) return;
  EnsureStackingOrder(console.map, Count(console));
  console.selected_unit = k;
  SelectUnit(console, k);
}

void DrawUnitNow(Console& console, int k) {
  if (ValidIndex(console.project, k)) console.ui->RedrawUnit(k);
}

void DragBegin(Console& console, int k) {
  if (!ValidIndex(console.project, k)) return;
  console.map.background = true;
  SelectUnit(console, k);
}

void DragMove(Console& console, int dx, int dy, UnitDefinition& unit) {
  int x = unit.pos_x;
  int y = unit.pos_y;
  int x2 = Clamp32(int64_t{x} + dx);
  int y2 = Clamp32(int64_t{y} + dy);
  console.map.drag_area = DragArea(x, y, x2, y2);
  unit.pos_x = x2;
  unit.pos_y = y2;
  Project& project = console.project;
  for (int i = 0; i < Count(console); ++i) {
    if (&project.units[i] == &unit) console.ui->RedrawUnit(i);
  }
}

void DragEnd(Console& console) {
  console.map.background = false;
}

void MapLeftButtonDown(Console& console, int px, int py) {
  UnitMap& map = console.map;
  map.last_x = px;
  map.last_y = py;
  EnsureStackingOrder(map, Count(console));
  console.selected_unit = UnitHitTest(map, console.project, px, py);
  if (console.selected_unit >= 0) {
    map.dragging = 1;
    DragBegin(console, console.selected_unit);
  }
}

void MapMouseMove(Console& console, int px, int py, const MapRect& client) {
  UnitMap& map = console.map;
  if (!map.dragging) return;
  console.project.dirty = 1;
  px = std::clamp(px, client.left, std::max(client.left, client.right - 1));
  py = std::clamp(py, client.top, std::max(client.top, client.bottom - 1));
  int dx = Clamp32(int64_t{px} - map.last_x);
  int dy = Clamp32(int64_t{py} - map.last_y);
  if (dx == 0 && dy == 0) return;
  // A command run during the drag (Delete, a refresh) may have taken the selection away.
  if (console.HasSelection()) DragMove(console, dx, dy, console.SelectedUnit());
  map.last_x = px;
  map.last_y = py;
}

void MapLeftButtonUp(Console& console) {
  DragEnd(console);
  console.map.dragging = 0;
}

namespace {

// The unit under the mouse becomes the selected one (-1 for none); the position is remembered.
int SelectAt(Console& console, int px, int py) {
  UnitMap& map = console.map;
  map.last_x = px;
  map.last_y = py;
  EnsureStackingOrder(map, Count(console));
  console.selected_unit = UnitHitTest(map, console.project, px, py);
  return console.selected_unit;
}

}  // namespace

int MapDoubleClick(Console& console, int px, int py) {
  if (SelectAt(console, px, py) < 0) return 0;
  return DoubleClickCommand(console.SelectedUnit().state);
}

int MapRightButtonDown(Console& console, int px, int py) {
  const int k = SelectAt(console, px, py);
  if (k < 0) return 0;
  SelectUnitNow(console, nullptr, k);
  return console.ui->TrackContextMenu(px, py, ContextMenuEnabledFor(console.project.units[k].state));
}

void SelectNextUnit(Console& console) {
  int count = Count(console);
  if (count == 0) return;
  int k = console.selected_unit;
  k = (k < 0 || k >= count) ? 0 : (k + 1 < count ? k + 1 : 0);
  console.selected_unit = k;
  DragBegin(console, k);
  DragEnd(console);
}

}  // namespace zn::core
