// The unit map's state that the console holds for its whole run (Console::map): the stacking order and
// the drag in progress. Apart from the map's operations (unit_map.h) so that the console aggregate can
// hold it without depending on them.
#pragma once

#include <cstdint>

#include "zn/core/project.h"

namespace zn::core {

// Left and top inside, right and bottom just outside (the drawing convention of rectangles).
struct MapRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool operator==(const MapRect&) const = default;
};

inline constexpr int kStackingOrderSize = kProjectUnits;

struct UnitMap {
  // Unit indices from bottom to top; the first project.count entries are in use and hold every unit
  // index 0 .. count - 1 exactly once.
  int8_t stacking_order[kStackingOrderSize] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14,
                                               15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29};
  int32_t dragging = 0;  // 1 from a button press on a unit until the button is released
  int32_t last_x = 0;    // the pointer at the last mouse message the map handled
  int32_t last_y = 0;
  bool background = false;  // between DragBegin and DragEnd: the dragged unit is composed apart
  MapRect drag_area;        // what the last drag step changed; the view repaints it on RedrawUnit
};

}  // namespace zn::core
