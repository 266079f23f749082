// What the timeline window draws and where, decided without widgets: the look of every state and its
// legend, the time scale (zoom, scrolling back, following the present), the axis's ticks and their
// texts, a row's bars and marks in pixels, what lies under the pointer and the text shown for it.
// The window only paints these numbers and hands input over, so all of it is tested without a display.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zn/core/timeline.h"

namespace zn::zncon {

struct TimelineRgb {
  uint8_t r = 0, g = 0, b = 0;
  bool operator==(const TimelineRgb&) const = default;
};

// How a bar is filled over its colour. Colours alone are not enough for everyone: a pending state is
// its target's colour hatched, and the pair that some colour-blind eyes still confuse (barrier's
// orange beside receive's vermillion) differs by stripes as well.
enum class TimelinePattern : uint8_t {
  kSolid,
  kHatch,    // diagonal lines: on the way to the state of that colour
  kStripes,  // upright lines, a fence: waiting at a barrier
};

struct TimelineLook {
  bool drawn = true;  // false: no bar at all (no queue server, nothing to show)
  TimelineRgb fill;
  TimelinePattern pattern = TimelinePattern::kSolid;
  TimelineRgb ink;  // the pattern's lines and a bar's label: readable on the fill
};

// The contrast ratio of two colours (1 to 21), as the usual readability rules measure it.
double TimelineContrast(TimelineRgb a, TimelineRgb b);

// The look of a state (a UnitState value; any other value is the unknown state's grey).
TimelineLook TimelineStateLook(int state);

// The legend's entries in their order; pending states share one hatched entry.
struct TimelineLegendEntry {
  std::string label;
  TimelineLook look;
};
const std::vector<TimelineLegendEntry>& TimelineLegend();

// "12 us", "4.25 ms", "1.50 s", "75.2 s": a span for a reader, to about three figures.
std::string TimelineDurationText(int64_t us);
// "1.2345 s": a moment of the run, to the microsecond where it has one (at least 3 decimals).
std::string TimelineInstantText(int64_t us);

// The window's layout in pixels: a column of names, the axis above the rows, the legend below them.
struct TimelineGeometry {
  static constexpr int kRowHeight = 20;
  static constexpr int kBarInset = 3;  // above and below a bar inside its row
  static constexpr int kMarkSlop = 3;  // how near the pointer must come to a mark or a thin bar
  static constexpr int kMinTickSpacing = 90;

  int names_width = 100;
  int axis_height = 22;
  int legend_height = 22;
  int width = 0;   // of the whole drawing area
  int height = 0;  // of the whole drawing area

  int ChartLeft() const { return names_width; }
  int ChartWidth() const { return width > names_width ? width - names_width : 1; }
  int RowsTop() const { return axis_height; }
  int RowsHeight() const {
    return height - axis_height - legend_height > 0 ? height - axis_height - legend_height : 0;
  }
  // The rows the area has room for, whole or cut at the bottom.
  int VisibleRows() const { return (RowsHeight() + kRowHeight - 1) / kRowHeight; }
  // The row at y with first_row at the top, -1 above or below the rows (or past count).
  int RowAt(int y, int first_row, int count) const;
  int RowTop(int row, int first_row) const { return RowsTop() + (row - first_row) * kRowHeight; }
};

// Microseconds per pixel that zoom may reach: a tenth of a microsecond to ten seconds.
inline constexpr double kTimelineMinUsPerPx = 0.1;
inline constexpr double kTimelineMaxUsPerPx = 1e7;

// Which part of the run the chart shows. It follows the present (the newest moment a few pixels from
// the right edge, the start at the left edge until the run is longer than the chart) until the user
// scrolls back or zooms into the past; scrolling or zooming to the present follows again.
class TimelineScale {
 public:
  static constexpr int kPresentMargin = 12;  // pixels kept right of the present while following

  // REQUIRES: width > 0. The chart's width; the left edge stays where it was.
  void SetWidth(int width);
  // The record's present; while following, the view moves with it.
  void SetPresent(int64_t now_us);
  // A new run: follows again, keeps the zoom.
  void Restart();

  int width() const { return width_; }
  double us_per_px() const { return us_per_px_; }
  bool following() const { return following_; }
  int64_t present() const { return now_; }
  // The time at the chart's left edge (negative before the run started is never shown: 0 or more).
  double left_us() const { return following_ ? FollowLeft() : left_; }

  // Chart x of a time, and the time at a chart x.
  double XOf(int64_t us) const { return (static_cast<double>(us) - left_us()) / us_per_px_; }
  double TimeAt(double x) const { return left_us() + x * us_per_px_; }

  // Zooms by factor (> 1 in, < 1 out) keeping the time at anchor_x where it is; clamped to the
  // limits. While following the anchor is the present, so the view goes on following.
  void Zoom(double factor, double anchor_x);
  // The whole run in the chart; follows.
  void Fit();
  // Moves the view by px (negative: into the past). Reaching the present follows again.
  void ScrollBy(double px);
  // Back to the start of the run (no longer following), or on to the present (following).
  void ScrollToStart();
  void ScrollToPresent();

  // The horizontal scroll bar: the run from 0 to the present as one range, the chart as its page.
  // Values are pixels, divided down where a long run at a fine zoom would not fit an int.
  struct Bar {
    int maximum = 0;
    int page = 1;
    int value = 0;
  };
  Bar ScrollBar() const;
  void ScrollBarMoved(int value);

 private:
  double FollowLeft() const;  // the left edge that shows the present
  double MaxLeft() const { return FollowLeft(); }
  void SetLeft(double left);  // clamped; at the present it follows
  double BarDivisor() const;

  int width_ = 1;
  double us_per_px_ = 2000;  // 2 ms a pixel: a second and a half of run in a usual window
  double left_ = 0;
  int64_t now_ = 0;
  bool following_ = true;
};

// The axis: the smallest step of 1, 2 or 5 times a power of ten microseconds that puts ticks at least
// min_spacing pixels apart, and the ticks in the chart (x in chart pixels).
int64_t TimelineTickStep(double us_per_px, int min_spacing);
struct TimelineTick {
  double x = 0;
  int64_t us = 0;
  std::string label;
};
std::vector<TimelineTick> TimelineTicks(const TimelineScale& scale, int min_spacing);
// A tick's text: in us, ms or s by the largest time the axis shows, with the decimals its step needs
// ("0.0 s", "0.5 s", "2.00005 s", "250 ms").
std::string TimelineTickText(int64_t us, int64_t step_us, int64_t largest_us);

// A bar's extent in chart pixels, clipped a little outside the chart so huge spans stay in range;
// at least one pixel wide, so a short state is still seen.
struct TimelineSpan {
  int x = 0;
  int width = 0;
  bool visible() const { return width > 0; }
};
TimelineSpan TimelineBarSpan(const core::TimelineInterval& interval, const TimelineScale& scale);

// What the pointer is over in a unit's row: a mark (within the slop) before a bar; -1 for none.
struct TimelineHit {
  int interval = -1;
  int mark = -1;
  bool any() const { return interval >= 0 || mark >= 0; }
};
TimelineHit TimelineHitTest(const core::TimelineUnit& unit, const TimelineScale& scale, double chart_x);

// The tooltip for what was hit: the unit, the state, its start and duration ("so far" while it lasts);
// for a mark, what it was and when. "" for no hit.
std::string TimelineHoverText(const std::string& unit_name, const core::TimelineUnit& unit,
                              const TimelineHit& hit, int64_t now_us);

}  // namespace zn::zncon
