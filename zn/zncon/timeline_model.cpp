// The timeline window's decisions, without widgets.
#include "zn/zncon/timeline_model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "common/unit_definition.h"

using namespace common;
using namespace zn::core;

namespace zn::zncon {

namespace {

// The Okabe-Ito palette: eight colours that people with the common kinds of colour blindness still
// tell apart, with greys for the states that only frame a run.
constexpr TimelineRgb kBlack{0, 0, 0};
constexpr TimelineRgb kOrange{230, 159, 0};
constexpr TimelineRgb kSkyBlue{86, 180, 233};
constexpr TimelineRgb kBluishGreen{0, 158, 115};
constexpr TimelineRgb kYellow{240, 228, 66};
constexpr TimelineRgb kBlue{0, 114, 178};
constexpr TimelineRgb kVermillion{213, 94, 0};
constexpr TimelineRgb kReddishPurple{204, 121, 167};
constexpr TimelineRgb kCompletedGrey{187, 187, 187};
constexpr TimelineRgb kGhostGrey{230, 230, 230};
constexpr TimelineRgb kUnknownGrey{153, 153, 153};
constexpr TimelineRgb kWhite{255, 255, 255};

TimelineLook Look(TimelineRgb fill, TimelinePattern pattern = TimelinePattern::kSolid) {
  TimelineLook look;
  look.fill = fill;
  look.pattern = pattern;
  // Black or white, whichever stands out more from the fill.
  look.ink = TimelineContrast(fill, kBlack) >= TimelineContrast(fill, kWhite) ? kBlack : kWhite;
  return look;
}

double Linear(uint8_t channel) {
  const double c = channel / 255.0;
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double Luminance(TimelineRgb c) {
  return 0.2126 * Linear(c.r) + 0.7152 * Linear(c.g) + 0.0722 * Linear(c.b);
}

std::string Printed(const char* format, double value) {
  char text[48];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

double TimelineContrast(TimelineRgb a, TimelineRgb b) {
  const double la = Luminance(a), lb = Luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

TimelineLook TimelineStateLook(int state) {
  switch (state) {
    case UNIT_NO_SERVER: {
      TimelineLook none;
      none.drawn = false;
      return none;
    }
    case UNIT_GHOST:
      return Look(kGhostGrey);
    case UNIT_REXEC_FAILED:
    case UNIT_START_TIMEOUT:
      return Look(kBlack);
    case UNIT_START_PENDING:
      return Look(kBlue, TimelinePattern::kHatch);
    case UNIT_STARTED:
      return Look(kBlue);
    case UNIT_COMPLETED:
      return Look(kCompletedGrey);
    case UNIT_BARRIER:
      return Look(kOrange, TimelinePattern::kStripes);
    case UNIT_RUNNING:
      return Look(kBluishGreen);
    case UNIT_RECV_BLOCK:
      return Look(kVermillion);
    case UNIT_PAUSE_PENDING:
      return Look(kYellow, TimelinePattern::kHatch);
    case UNIT_PAUSED:
      return Look(kYellow);
    case UNIT_STOPPED:
      return Look(kReddishPurple);
    case UNIT_STOP_PENDING:
      return Look(kReddishPurple, TimelinePattern::kHatch);
    case UNIT_RUN_PENDING:
      return Look(kBluishGreen, TimelinePattern::kHatch);
    case UNIT_SCANF:
      return Look(kSkyBlue);
    default:
      // Hatched: its grey would pass for another state's in some eyes, and no report should bring it.
      return Look(kUnknownGrey, TimelinePattern::kHatch);
  }
}

const std::vector<TimelineLegendEntry>& TimelineLegend() {
  static const std::vector<TimelineLegendEntry> kLegend = {
      {"RUNNING", TimelineStateLook(UNIT_RUNNING)},
      {"RECV BLOCK", TimelineStateLook(UNIT_RECV_BLOCK)},
      {"BARRIER", TimelineStateLook(UNIT_BARRIER)},
      {"SCANF", TimelineStateLook(UNIT_SCANF)},
      {"PAUSED", TimelineStateLook(UNIT_PAUSED)},
      {"STOPPED", TimelineStateLook(UNIT_STOPPED)},
      {"STARTED", TimelineStateLook(UNIT_STARTED)},
      {"COMPLETED", TimelineStateLook(UNIT_COMPLETED)},
      {"GHOST", TimelineStateLook(UNIT_GHOST)},
      {"FAILED", TimelineStateLook(UNIT_REXEC_FAILED)},
      {"PENDING (hatched)", Look(kWhite, TimelinePattern::kHatch)},
  };
  return kLegend;
}

std::string TimelineDurationText(int64_t us) {
  if (us < 0) us = 0;
  if (us < 1000) return std::to_string(us) + " us";
  const double ms = static_cast<double>(us) / 1e3;
  if (ms < 10) return Printed("%.2f ms", ms);
  if (ms < 100) return Printed("%.1f ms", ms);
  if (ms < 999.5) return Printed("%.0f ms", ms);
  const double s = static_cast<double>(us) / 1e6;
  if (s < 9.995) return Printed("%.2f s", s);
  if (s < 99.95) return Printed("%.1f s", s);
  const int64_t whole = (us + 500000) / 1000000;
  if (whole < 3600) return std::to_string(whole / 60) + " min " + std::to_string(whole % 60) + " s";
  return std::to_string(whole / 3600) + " h " + std::to_string(whole / 60 % 60) + " min";
}

std::string TimelineInstantText(int64_t us) {
  if (us < 0) us = 0;
  std::string text = std::to_string(us / 1000000) + ".";
  std::string fraction = std::to_string(us % 1000000);
  fraction.insert(0, 6 - fraction.size(), '0');
  while (fraction.size() > 3 && fraction.back() == '0') fraction.pop_back();
  return text + fraction + " s";
}

int TimelineGeometry::RowAt(int y, int first_row, int count) const {
  if (y < RowsTop() || y >= RowsTop() + RowsHeight()) return -1;
  const int row = first_row + (y - RowsTop()) / kRowHeight;
  return row >= 0 && row < count ? row : -1;
}

// --- the scale ---

void TimelineScale::SetWidth(int width) {
  width_ = std::max(width, 1);
  if (!following_) SetLeft(left_);
}

void TimelineScale::SetPresent(int64_t now_us) {
  now_ = std::max<int64_t>(now_us, 0);
}

void TimelineScale::Restart() {
  now_ = 0;
  left_ = 0;
  following_ = true;
}

double TimelineScale::FollowLeft() const {
  const double shown = std::max(width_ - kPresentMargin, 1) * us_per_px_;
  return std::max(static_cast<double>(now_) - shown, 0.0);
}

void TimelineScale::SetLeft(double left) {
  const double max_left = MaxLeft();
  left_ = std::clamp(left, 0.0, max_left);
  // Within half a pixel of the present counts as the present: the view follows again (so does any
  // view of a run still shorter than the chart).
  following_ = left_ >= max_left - us_per_px_ / 2;
}

void TimelineScale::Zoom(double factor, double anchor_x) {
  if (!(factor > 0)) return;
  const double anchor_us = TimeAt(anchor_x);
  const bool was_following = following_;
  const double present_x = XOf(now_);
  us_per_px_ = std::clamp(us_per_px_ / factor, kTimelineMinUsPerPx, kTimelineMaxUsPerPx);
  // Zooming at the present while following keeps following; elsewhere the time under the anchor stays.
  if (was_following && std::abs(anchor_x - present_x) < 1) {
    following_ = true;
    return;
  }
  following_ = false;
  SetLeft(anchor_us - anchor_x * us_per_px_);
}

void TimelineScale::Fit() {
  const double room = std::max(width_ - kPresentMargin, 1);
  us_per_px_ = std::clamp(std::max<double>(static_cast<double>(now_), 1) / room, kTimelineMinUsPerPx,
                          kTimelineMaxUsPerPx);
  following_ = true;
  left_ = 0;
}

void TimelineScale::ScrollBy(double px) {
  SetLeft(left_us() + px * us_per_px_);
}

void TimelineScale::ScrollToStart() {
  SetLeft(0);
}

void TimelineScale::ScrollToPresent() {
  following_ = true;
}

double TimelineScale::BarDivisor() const {
  const double total = MaxLeft() / us_per_px_ + width_;
  constexpr double kLargest = 1e9;  // well inside an int
  return total > kLargest ? std::ceil(total / kLargest) : 1;
}

TimelineScale::Bar TimelineScale::ScrollBar() const {
  const double divisor = BarDivisor();
  Bar bar;
  bar.maximum = static_cast<int>(std::llround(MaxLeft() / us_per_px_ / divisor));
  bar.page = std::max(static_cast<int>(width_ / divisor), 1);
  bar.value = std::min(static_cast<int>(std::llround(left_us() / us_per_px_ / divisor)), bar.maximum);
  return bar;
}

void TimelineScale::ScrollBarMoved(int value) {
  const Bar bar = ScrollBar();
  if (value >= bar.maximum) {
    following_ = true;
    return;
  }
  SetLeft(static_cast<double>(value) * BarDivisor() * us_per_px_);
}

// --- the axis ---

int64_t TimelineTickStep(double us_per_px, int min_spacing) {
  const double wanted = us_per_px * std::max(min_spacing, 1);
  for (int64_t power = 1; power <= 1000000000000000LL; power *= 10) {
    for (int64_t m : {1, 2, 5}) {
      if (static_cast<double>(m * power) >= wanted) return m * power;
    }
  }
  return 1000000000000000LL;
}

std::string TimelineTickText(int64_t us, int64_t step_us, int64_t largest_us) {
  int64_t unit = 1;
  const char* suffix = "us";
  if (largest_us >= 1000000) {
    unit = 1000000;
    suffix = "s";
  } else if (largest_us >= 1000) {
    unit = 1000;
    suffix = "ms";
  }
  // As many decimals as it takes to tell one step from the next.
  int decimals = 0;
  for (int64_t place = unit; place > 1 && step_us % place != 0; place /= 10) ++decimals;
  char text[48];
  std::snprintf(text, sizeof text, "%.*f %s", decimals, static_cast<double>(us) / static_cast<double>(unit),
                suffix);
  return text;
}

std::vector<TimelineTick> TimelineTicks(const TimelineScale& scale, int min_spacing) {
  std::vector<TimelineTick> ticks;
  const int64_t step = TimelineTickStep(scale.us_per_px(), min_spacing);
  const double left = scale.left_us();
  const double right = scale.TimeAt(scale.width());
  const int64_t largest = static_cast<int64_t>(right);
  int64_t t = static_cast<int64_t>(std::ceil(left / static_cast<double>(step))) * step;
  // Bounded by the chart: a step is at least min_spacing pixels.
  for (int n = 0; static_cast<double>(t) <= right && n <= scale.width() / std::max(min_spacing, 1) + 2; ++n) {
    ticks.push_back({scale.XOf(t), t, TimelineTickText(t, step, largest)});
    t += step;
  }
  return ticks;
}

// --- bars and what is under the pointer ---

TimelineSpan TimelineBarSpan(const TimelineInterval& interval, const TimelineScale& scale) {
  const double x0 = scale.XOf(interval.begin_us);
  const double x1 = scale.XOf(interval.EndOr(scale.present()));
  if (x1 < 0 || x0 > scale.width()) return {};
  // Clipped just outside the chart, so edges of long spans stay off it and the numbers stay small.
  const auto clip = [&](double x) { return std::clamp(x, -2.0, scale.width() + 2.0); };
  // Rounded at both ends, so a bar and the next one meet without a gap or an overlap.
  const int left = static_cast<int>(std::lround(clip(x0)));
  const int right = static_cast<int>(std::lround(clip(x1)));
  return {left, std::max(right - left, 1)};
}

TimelineHit TimelineHitTest(const TimelineUnit& unit, const TimelineScale& scale, double chart_x) {
  TimelineHit hit;
  constexpr int kSlop = TimelineGeometry::kMarkSlop;
  double best = kSlop + 1;
  for (size_t i = 0; i < unit.marks.size(); ++i) {
    const double d = std::abs(scale.XOf(unit.marks[i].at_us) - chart_x);
    if (d <= kSlop && d <= best) {
      best = d;
      hit.mark = static_cast<int>(i);
    }
  }
  if (hit.mark >= 0) return hit;

  // Only the intervals that begin near the pointer can be under it (each is at least a pixel).
  const auto& intervals = unit.intervals;
  const double from = scale.TimeAt(chart_x - kSlop - 2);
  auto first = std::upper_bound(intervals.begin(), intervals.end(), from,
                                [](double t, const TimelineInterval& iv) { return t < iv.begin_us; });
  if (first != intervals.begin()) --first;
  const double to = scale.TimeAt(chart_x + kSlop + 2);
  best = kSlop + 1;
  for (auto it = first; it != intervals.end() && static_cast<double>(it->begin_us) <= to; ++it) {
    if (!TimelineStateLook(it->state).drawn) continue;
    const TimelineSpan span = TimelineBarSpan(*it, scale);
    if (!span.visible()) continue;
    double d = 0;
    if (chart_x < span.x) d = span.x - chart_x;
    if (chart_x >= span.x + span.width) d = chart_x - (span.x + span.width) + 1;
    // A wide bar is hit only inside it; the slop is for bars too thin to aim at.
    if (d > 0 && span.width > kSlop) continue;
    // Of equals the later wins: it is the one drawn on top.
    if (d <= kSlop && d <= best) {
      best = d;
      hit.interval = static_cast<int>(it - intervals.begin());
    }
  }
  return hit;
}

std::string TimelineHoverText(const std::string& unit_name, const TimelineUnit& unit, const TimelineHit& hit,
                              int64_t now_us) {
  if (hit.mark >= 0 && hit.mark < static_cast<int>(unit.marks.size())) {
    const TimelineMark& mark = unit.marks[static_cast<size_t>(hit.mark)];
    std::string what;
    switch (mark.kind) {
      case TimelineMarkKind::kExit:
        what = "exit code " + std::to_string(mark.value);
        break;
      case TimelineMarkKind::kSignal:
        what = "ended by signal " + std::to_string(mark.value);
        break;
      case TimelineMarkKind::kDropped:
        return unit_name + "\n" + std::to_string(mark.value) + " oldest entries dropped\nrecord whole from " +
               TimelineInstantText(mark.at_us);
      default:
        what = std::string("console: ") + TimelineMarkName(mark.kind);
        break;
    }
    return unit_name + "\n" + what + "\nat " + TimelineInstantText(mark.at_us);
  }
  if (hit.interval >= 0 && hit.interval < static_cast<int>(unit.intervals.size())) {
    const TimelineInterval& iv = unit.intervals[static_cast<size_t>(hit.interval)];
    return unit_name + "\n" + TimelineStateText(iv.state) + "\nstart " + TimelineInstantText(iv.begin_us) +
           "\nduration " + TimelineDurationText(iv.EndOr(now_us) - iv.begin_us) +
           (iv.open() ? " so far" : "");
  }
  return "";
}

}  // namespace zn::zncon
