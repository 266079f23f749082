// Where the trace window's view stands over the log: the top line, how many lines fit, the scroll range,
// and how the view follows the newest line. No widgets here, so the rules can be tested on their own.
#pragma once

namespace common::gui {

// What the user asked of the scroll bar.
enum class TraceScrollRequest { kLineUp, kLineDown, kPageUp, kPageDown, kThumb, kTop, kBottom, kOther };

// The view's answer to a stored line: the text area's pixels move up by scroll_lines line heights
// (down when negative), then the newest line's row is drawn when draw_newest is set.
struct TraceFollow {
  int scroll_lines = 0;
  bool draw_newest = false;
};

// Lines [first, last] that a paint draws; none when first > last.
struct TraceLineRange {
  int first = 0;
  int last = -1;
};

// `count` is always the log's line count N (0..100) at the time of the call.
struct TraceScrollState {
  int line_height = 1;  // pixels; REQUIRES > 0
  int visible = 0;      // V: whole lines that fit in the text area
  int top = 0;          // T: line drawn at the top, also the scroll position
  int maximum = 1;      // M = max(N - V, 1): the range is 0..M, never 0..0

  // The text area is now client_height pixels high. A zero height (a minimised window) changes
  // nothing. While all lines fit the view stands at line 0, so no line is ever out of reach.
  void OnSize(int client_height, int count);

  // Applies a scroll request (thumb is the position carried with kThumb) and returns by how many lines
  // the top moved. Nothing moves while all lines fit.
  int OnScroll(TraceScrollRequest request, int thumb, int count);

  // A line was just stored; dropped says the full log let its oldest line go, so every stored line
  // moved up one index. The view jumps to the end (also when the user had scrolled up) once there are
  // more lines than fit.
  TraceFollow OnLineAppended(int count, bool dropped);

  // The lines whose rows meet the pixel rows [y_begin, y_end) of the text area.
  TraceLineRange LinesToPaint(int count, int y_begin, int y_end) const;
};

}  // namespace common::gui
