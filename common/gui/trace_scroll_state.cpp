// The trace window's scroll and follow rules.
#include "common/gui/trace_scroll_state.h"

#include <algorithm>

namespace common::gui {

namespace {

int ScrollMaximum(int count, int visible) {
  return std::max(count - visible, 1);
}

}  // namespace

void TraceScrollState::OnSize(int client_height, int count) {
  if (client_height <= 0) return;
  visible = client_height / line_height;
  maximum = ScrollMaximum(count, visible);
  // A window that grew until everything fits would otherwise keep line 0 above its top, where no
  // scroll request (all refused while everything fits) could bring it back.
  top = count <= visible ? 0 : std::min(top, maximum);
}

int TraceScrollState::OnScroll(TraceScrollRequest request, int thumb, int count) {
  int wanted = top;
  switch (request) {
    case TraceScrollRequest::kLineUp:
      wanted = top - 1;
      break;
    case TraceScrollRequest::kLineDown:
      wanted = top + 1;
      break;
    case TraceScrollRequest::kPageUp:
      wanted = top - visible;
      break;
    case TraceScrollRequest::kPageDown:
      wanted = top + visible;
      break;
    case TraceScrollRequest::kThumb:
      wanted = thumb;
      break;
    case TraceScrollRequest::kTop:
      wanted = 0;
      break;
    case TraceScrollRequest::kBottom:
      wanted = maximum;
      break;
    case TraceScrollRequest::kOther:
      break;
  }
  wanted = std::max(std::min(wanted, maximum), 0);
  if (count <= visible) wanted = top;
  const int moved = wanted - top;
  top = wanted;
  return moved;
}

TraceFollow TraceScrollState::OnLineAppended(int count, bool dropped) {
  maximum = ScrollMaximum(count, visible);
  const int target = count <= visible ? top : maximum;
  TraceFollow follow;
  // A dropped line shifts what every row shows by one more line on top of the jump.
  follow.scroll_lines = target - top + (dropped ? 1 : 0);
  top = target;
  follow.draw_newest = count >= 1 && count <= top + visible + 1;
  return follow;
}

TraceLineRange TraceScrollState::LinesToPaint(int count, int y_begin, int y_end) const {
  TraceLineRange range;
  if (y_end <= y_begin || y_end <= 0) return range;
  range.first = top + std::max(y_begin, 0) / line_height;
  range.last = std::min(top + (y_end - 1) / line_height, count - 1);
  return range;
}

}  // namespace common::gui
