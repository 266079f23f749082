// The unit map without its pixels: where each unit's icon and label lie, which unit lies on top, what a
// click, a drag, a double click, a right click and Tab do to the selection, the positions and the
// stacking order, and which redraws each step asks of the view.
//
// The view paints the project label, then the units of UnitsBottomToTop, each with
// StateIconResource(state) and its name in LabelRect, blue when highlighted. It never reorders: the
// order is kept whole where the unit table changes (insert, delete, load, refresh, close), and a full
// repaint's return to index order happens in InvalidateMap, when the core asks for it, so that a unit
// lifted by a click stays on top while the view repaints.
#pragma once

#include <cstdint>

#include "common/unit_definition.h"
#include "zn/core/console_ui.h"
#include "zn/core/project.h"
#include "zn/core/unit_map_state.h"

namespace zn::core {

struct Console;

// Icons are 32 x 32, centred on the unit's position; the name label reaches 40 pixels beyond the icon on
// each side and 60 below it.
inline constexpr int kIconWidth = 32;
inline constexpr int kIconHeight = 32;
inline constexpr int kLabelMargin = 40;
inline constexpr int kLabelHeight = 60;
inline constexpr int kCellWidth = kIconWidth + 2 * kLabelMargin;  // 112
inline constexpr int kCellHeight = kIconHeight + kLabelHeight;    // 92

// For a unit whose position (its icon's centre) is x, y.
MapRect IconRect(int x, int y);   // (x - 16, y - 16), 32 x 32
MapRect LabelRect(int x, int y);  // (x - 56, y + 17) to (x + 56, y + 76)
MapRect CellRect(int x, int y);   // (x - 56, y - 16) to (x + 56, y + 76): all a unit can cover
// The hit square: x - 16 <= px <= x + 16 and y - 16 <= py <= y + 16, 33 x 33, label excluded.
bool InHitSquare(int x, int y, int px, int py);
// The rectangle one drag step changes: both cells of a unit moving from x, y to x2, y2 (at least 1 x 1).
MapRect DragArea(int x, int y, int x2, int y2);
// Where the two lines of the project label are drawn, each centred: the client area's lower half.
MapRect ProjectLabelRect(const MapRect& client);

// Icon resource of a state; a state without an icon of its own (the unnamed 106 among them) gets 179.
int StateIconResource(int state);
// The order the view loads the state icons in (17 states).
inline constexpr int kStateIconCount = 17;
extern const uint8_t kStateIconOrder[kStateIconCount];
// The 13 x 13 bitmap of a context-menu command, enabled or grayed; 0 for a command without one.
int MenuBitmapResource(int command, bool enabled);

// The context menu, items in order; command 0 marks a separator.
struct ContextMenuItem {
  const char* text;
  int command;
};
extern const ContextMenuItem kContextMenu[kContextMenuItems];
// Which of the ten items a unit in this state offers; every other item is grayed.
ContextMenuEnabled ContextMenuEnabledFor(int state);
// The command a double click on a unit in this state sends: 40021 (properties) for 100-103, 105, 106;
// 40040 (its screen) for 104 and 107-116; 0 (nothing) for every other value.
int DoubleClickCommand(int state);

// Entries 0 .. 29 := 0 .. 29 (a refresh from the queue server, before its units arrive).
void StackingOrderReset(UnitMap& map);
// After an insert made the unit count new_count: the new unit (index new_count - 1) lies on top.
void StackingOrderInsert(UnitMap& map, int new_count);
// After the unit at index was removed from a table of old_count units and the units above it moved
// down one place: its entry goes, the order of the others stays, and indices above it drop by one.
void StackingOrderDelete(UnitMap& map, int index, int old_count);
// Makes the first count entries hold every index 0 .. count - 1 once; an order that does not (the unit
// table was replaced by loading or refreshing without a repaint yet) returns to index order.
void EnsureStackingOrder(UnitMap& map, int count);

// The units bottom to top as the map shows and hit-tests them: the first count entries of the order,
// or index order where they do not hold every unit once (a table set behind the map's back). The map
// itself is left as it is.
struct StackedUnits {
  int8_t index[kStackingOrderSize];
  int count;
  const int8_t* begin() const { return index; }
  const int8_t* end() const { return index + count; }
};
StackedUnits UnitsBottomToTop(const UnitMap& map, int count);

// Whether (px, py) lies in the hit square of units[k].
bool UnitContains(const Project& project, int px, int py, int k);
// The topmost unit whose hit square holds (px, py), or -1.
int UnitHitTest(const UnitMap& map, const Project& project, int px, int py);

// "Invalidate the whole client area with erasing": a full repaint, which returns the stacking order to
// index order (the unit with the highest index on top) and asks the view to repaint everything.
void InvalidateMap(Console& console);

// Takes unit k out of the picture: every other unit keeps its order and loses its highlight, and the
// first count - 1 entries hold them; the caller fills the top entry. Asks for the whole map.
void LiftUnit(Console& console, int k);
// Lift, then k on top, its highlight untouched (the queue client then replaces the record and draws it).
void RaiseUnit(Console& console, int k);
// k on top of the map for a state report; every highlight stays, since the selection is the user's.
void RaiseReportedUnit(Console& console, int k);
// Lift, then k on top and highlighted, and drawn.
void SelectUnit(Console& console, int k);
// SelectUnit on units[k], or, when k is negative, on the unit whose record this is. 1 (and nothing done)
// when the record is not one of the project's units in use, else 0.
int SelectUnitNow(Console& console, const common::UnitDefinition* record, int k);
// The user chose units[k] outside the map (in the unit list): selected as a click on it selects it,
// without a drag. Nothing for an index out of the table.
void MapSelectUnit(Console& console, int k);
// Draws units[k] at its position, now.
void DrawUnitNow(Console& console, int k);

// A drag of units[k]: raised, highlighted and drawn on top, then moved step by step.
void DragBegin(Console& console, int k);
// Moves the unit by (dx, dy) and asks for the unit to be drawn; map.drag_area covers its old and new cell.
void DragMove(Console& console, int dx, int dy, common::UnitDefinition& unit);
// The button went up: the dragged unit is composed with the rest of the map again.
void DragEnd(Console& console);

// Mouse input from the view, in client coordinates.
// Left press: selects the unit under the pointer (or none) and begins its drag.
void MapLeftButtonDown(Console& console, int px, int py);
// Pointer moves: while dragging, marks the project changed, clamps the pointer to client and moves the
// selected unit by the pointer's step.
void MapMouseMove(Console& console, int px, int py, const MapRect& client);
// Left release, in the client area or outside it: the drag ends.
void MapLeftButtonUp(Console& console);
// Double click: selects the unit under the pointer and returns the command its state calls for, 0 for
// none; the caller dispatches it.
int MapDoubleClick(Console& console, int px, int py);
// Right press on a unit: selects it, shows the context menu its state enables, and returns the chosen
// command (0 for none or when no unit was hit); the caller dispatches it.
int MapRightButtonDown(Console& console, int px, int py);

// Edit > Next (Tab): the next unit in index order, unit 0 after the last or when none is selected, is
// selected, raised and highlighted. Nothing without units.
void SelectNextUnit(Console& console);

}  // namespace zn::core
