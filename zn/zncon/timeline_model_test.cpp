// The timeline window's decisions without a display: colours that stay apart for colour-blind eyes,
// the axis's steps and texts, following the present, zoom and scrolling, bars in pixels, hit testing
// and the hover texts.
#include "zn/zncon/timeline_model.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cmath>
#include <set>

#include "common/unit_definition.h"

using namespace common;
using namespace zn::core;
using namespace zn::zncon;

namespace {

// A colour as someone with a full deficiency of one kind of cone sees it (the usual simulation
// matrices, applied in linear light).
using Matrix = std::array<std::array<double, 3>, 3>;
constexpr Matrix kProtanopia{
    {{0.152286, 1.052583, -0.204868}, {0.114503, 0.786281, 0.099216}, {-0.003882, -0.048116, 1.051998}}};
constexpr Matrix kDeuteranopia{
    {{0.367322, 0.860646, -0.227968}, {0.280085, 0.672501, 0.047413}, {-0.011820, 0.042940, 0.968881}}};
constexpr Matrix kTritanopia{
    {{1.255528, -0.076749, -0.178779}, {-0.078411, 0.930809, 0.147602}, {0.004733, 0.691367, 0.303900}}};

std::array<double, 3> Seen(TimelineRgb c, const Matrix& m) {
  const auto linear = [](uint8_t v) {
    const double x = v / 255.0;
    return x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4);
  };
  const auto gamma = [](double x) {
    x = std::clamp(x, 0.0, 1.0);
    return 255 * (x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1 / 2.4) - 0.055);
  };
  const double l[3] = {linear(c.r), linear(c.g), linear(c.b)};
  std::array<double, 3> out{};
  for (int i = 0; i < 3; ++i) out[i] = gamma(m[i][0] * l[0] + m[i][1] * l[1] + m[i][2] * l[2]);
  return out;
}

double Distance(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                   (a[2] - b[2]) * (a[2] - b[2]));
}

TimelineScale Scale(int width, double us_per_px, int64_t now) {
  TimelineScale s;
  s.SetWidth(width);
  s.SetPresent(now);
  s.Fit();  // sets the zoom to the run; replaced below
  s.Zoom(s.us_per_px() / us_per_px, s.XOf(now));
  return s;
}

TimelineUnit UnitOf(std::initializer_list<TimelineInterval> intervals,
                    std::initializer_list<TimelineMark> marks = {}) {
  TimelineUnit u;
  u.name = "u";
  u.intervals.assign(intervals.begin(), intervals.end());
  u.marks.assign(marks.begin(), marks.end());
  return u;
}

}  // namespace

TEST(TimelineLook, EveryLegendEntryStaysApartForCommonColourBlindnessOrDiffersByPattern) {
  const auto& legend = TimelineLegend();
  struct Vision {
    const char* name;
    const Matrix* m;
    double min_distance;
  };
  // Red-green blindness is the common kind and must keep colours well apart; blue-yellow is rare and
  // gets a lower bar.
  const Vision visions[] = {{"protanopia", &kProtanopia, 40},
                            {"deuteranopia", &kDeuteranopia, 40},
                            {"tritanopia", &kTritanopia, 25}};
  for (size_t a = 0; a < legend.size(); ++a) {
    for (size_t b = a + 1; b < legend.size(); ++b) {
      if (legend[a].look.pattern != legend[b].look.pattern) continue;
      for (const Vision& v : visions) {
        EXPECT_GE(Distance(Seen(legend[a].look.fill, *v.m), Seen(legend[b].look.fill, *v.m)), v.min_distance)
            << legend[a].label << " and " << legend[b].label << " under " << v.name;
      }
    }
  }
}

TEST(TimelineLook, StatesMapToTheirLegendEntryAndLabelsAreReadable) {
  const int states[] = {UNIT_GHOST,
                        UNIT_REXEC_FAILED,
                        UNIT_START_PENDING,
                        UNIT_STARTED,
                        UNIT_START_TIMEOUT,
                        UNIT_COMPLETED,
                        UNIT_BARRIER,
                        UNIT_RUNNING,
                        UNIT_RECV_BLOCK,
                        UNIT_PAUSE_PENDING,
                        UNIT_PAUSED,
                        UNIT_STOPPED,
                        UNIT_STOP_PENDING,
                        UNIT_RUN_PENDING,
                        UNIT_SCANF,
                        0,
                        106};
  std::set<std::tuple<int, int, int, int>> looks;
  for (int state : states) {
    const TimelineLook look = TimelineStateLook(state);
    ASSERT_TRUE(look.drawn) << state;
    EXPECT_GE(TimelineContrast(look.fill, look.ink), 4.5) << TimelineStateText(state);
    looks.insert({look.fill.r, look.fill.g, look.fill.b, static_cast<int>(look.pattern)});
    const bool pending = state == UNIT_START_PENDING || state == UNIT_PAUSE_PENDING ||
                         state == UNIT_STOP_PENDING || state == UNIT_RUN_PENDING;
    if (pending) {
      EXPECT_EQ(look.pattern, TimelinePattern::kHatch) << TimelineStateText(state);
    }
  }
  // Only the two failures share a look (and the unknown states, which no report should bring).
  EXPECT_EQ(looks.size(), std::size(states) - 2);
  EXPECT_FALSE(TimelineStateLook(UNIT_NO_SERVER).drawn);
  // A pending state is its target's colour, hatched.
  EXPECT_EQ(TimelineStateLook(UNIT_RUN_PENDING).fill, TimelineStateLook(UNIT_RUNNING).fill);
  EXPECT_EQ(TimelineStateLook(UNIT_PAUSE_PENDING).fill, TimelineStateLook(UNIT_PAUSED).fill);
  for (const auto& entry : TimelineLegend())
    EXPECT_GE(TimelineContrast(entry.look.fill, entry.look.ink), 4.5);
}

TEST(TimelineAxis, StepIsTheSmallestOneTwoFiveThatKeepsTicksApart) {
  struct Case {
    double us_per_px;
    int spacing;
    int64_t step;
  } cases[] = {
      {0.1, 90, 10},      {1, 90, 100},       {1, 100, 100},         {1.2, 90, 200}, {11, 90, 1000},
      {2000, 90, 200000}, {5000, 90, 500000}, {1e7, 90, 1000000000}, {0.001, 90, 1}, {3000, 90, 500000},
  };
  for (const Case& c : cases) EXPECT_EQ(TimelineTickStep(c.us_per_px, c.spacing), c.step) << c.us_per_px;
}

TEST(TimelineAxis, TickTextsCarryTheUnitAndTheDecimalsTheStepNeeds) {
  struct Case {
    int64_t us, step, largest;
    const char* text;
  } cases[] = {
      {0, 500000, 3000000, "0.0 s"},
      {1500000, 500000, 3000000, "1.5 s"},
      {2000000, 1000000, 9000000, "2 s"},
      {2000050, 50, 2001000, "2.00005 s"},
      {250000, 50000, 900000, "250 ms"},
      {1500, 500, 2000, "1.5 ms"},
      {40, 20, 800, "40 us"},
      {3600000000, 600000000, 7200000000, "3600 s"},
  };
  for (const Case& c : cases) EXPECT_EQ(TimelineTickText(c.us, c.step, c.largest), c.text);
}

TEST(TimelineAxis, TicksLieInTheChartAtLeastTheSpacingApartInOrder) {
  for (double us_per_px : {0.1, 3.0, 2000.0, 1e6}) {
    const TimelineScale s = Scale(640, us_per_px, static_cast<int64_t>(us_per_px * 5000));
    const auto ticks = TimelineTicks(s, 90);
    ASSERT_GE(ticks.size(), 2u) << us_per_px;
    ASSERT_LE(ticks.size(), 640u / 90 + 2) << us_per_px;
    for (size_t i = 0; i < ticks.size(); ++i) {
      EXPECT_GE(ticks[i].x, -0.5);
      EXPECT_LE(ticks[i].x, 640.5);
      if (i > 0) {
        EXPECT_GE(ticks[i].x - ticks[i - 1].x, 89.5) << us_per_px;
        EXPECT_NE(ticks[i].label, ticks[i - 1].label) << us_per_px;
      }
    }
  }
}

TEST(TimelineTexts, DurationsAndInstants) {
  const std::pair<int64_t, const char*> durations[] = {
      {0, "0 us"},          {999, "999 us"},          {1000, "1.00 ms"},
      {12345, "12.3 ms"},   {250000, "250 ms"},       {999600, "1.00 s"},
      {75200000, "75.2 s"}, {125000000, "2 min 5 s"}, {7260000000, "2 h 1 min"},
      {-5, "0 us"},
  };
  for (const auto& [us, text] : durations) EXPECT_EQ(TimelineDurationText(us), text) << us;
  const std::pair<int64_t, const char*> instants[] = {
      {1234500, "1.2345 s"}, {12, "0.000012 s"}, {2000000, "2.000 s"}, {61000001, "61.000001 s"}};
  for (const auto& [us, text] : instants) EXPECT_EQ(TimelineInstantText(us), text) << us;
}

TEST(TimelineScaleTest, FollowsThePresentUntilScrolledBackAndAgainAtThePresent) {
  TimelineScale s;
  s.SetWidth(500);
  s.Fit();
  s.Zoom(s.us_per_px() / 1000, s.XOf(s.present()));  // 1 ms a pixel
  ASSERT_DOUBLE_EQ(s.us_per_px(), 1000);
  // A short run starts at the left edge; the present walks right.
  s.SetPresent(100000);
  EXPECT_TRUE(s.following());
  EXPECT_DOUBLE_EQ(s.left_us(), 0);
  EXPECT_DOUBLE_EQ(s.XOf(100000), 100);
  // Longer than the chart: the present stays a margin from the right edge.
  s.SetPresent(1000000);
  EXPECT_DOUBLE_EQ(s.XOf(1000000), 500 - TimelineScale::kPresentMargin);

  s.ScrollBy(-100);
  EXPECT_FALSE(s.following());
  const double left = s.left_us();
  s.SetPresent(2000000);  // the run goes on; the view the user chose stays
  EXPECT_DOUBLE_EQ(s.left_us(), left);
  s.ScrollBy(-1e9);  // never before the start
  EXPECT_DOUBLE_EQ(s.left_us(), 0);
  s.ScrollBy(1e9);  // on to the present: follows again
  EXPECT_TRUE(s.following());
  s.SetPresent(3000000);
  EXPECT_DOUBLE_EQ(s.XOf(3000000), 500 - TimelineScale::kPresentMargin);

  s.ScrollToStart();
  EXPECT_FALSE(s.following());
  s.Restart();  // a new run
  EXPECT_TRUE(s.following());
  EXPECT_DOUBLE_EQ(s.us_per_px(), 1000);
  EXPECT_DOUBLE_EQ(s.left_us(), 0);
}

TEST(TimelineScaleTest, ZoomKeepsTheAnchorOrThePresentAndStaysInItsLimits) {
  TimelineScale s = Scale(600, 1000, 10000000);
  ASSERT_TRUE(s.following());
  // At the present while following: still following, the present where it was.
  s.Zoom(2, s.XOf(s.present()));
  EXPECT_DOUBLE_EQ(s.us_per_px(), 500);
  EXPECT_TRUE(s.following());
  EXPECT_DOUBLE_EQ(s.XOf(10000000), 600 - TimelineScale::kPresentMargin);
  // Into the past at the pointer: the time under it stays, and the view no longer follows.
  const double under = s.TimeAt(100);
  s.Zoom(4, 100);
  EXPECT_NEAR(s.TimeAt(100), under, 1e-6);
  EXPECT_FALSE(s.following());
  s.SetPresent(20000000);
  EXPECT_NEAR(s.TimeAt(100), under, 1e-6);
  // Out far enough to see the present again: follows.
  s.Zoom(1.0 / 1000, 100);
  EXPECT_TRUE(s.following());
  // Fit: the whole run from the left edge to the present.
  s.Fit();
  EXPECT_NEAR(s.XOf(0), 0, 1e-9);
  EXPECT_NEAR(s.XOf(20000000), 600 - TimelineScale::kPresentMargin, 1e-6);
  // The limits.
  for (int i = 0; i < 100; ++i) s.Zoom(2, 300);
  EXPECT_DOUBLE_EQ(s.us_per_px(), kTimelineMinUsPerPx);
  for (int i = 0; i < 100; ++i) s.Zoom(0.5, 300);
  EXPECT_DOUBLE_EQ(s.us_per_px(), kTimelineMaxUsPerPx);
  s.Zoom(0, 300);  // refused
  s.Zoom(-2, 300);
  EXPECT_DOUBLE_EQ(s.us_per_px(), kTimelineMaxUsPerPx);
}

TEST(TimelineScaleTest, ScrollBarCoversTheRunAndFitsAnIntOnALongRunAtAFineZoom) {
  TimelineScale s = Scale(500, 1000, 10000000);  // 10 s at 1 ms a pixel
  TimelineScale::Bar bar = s.ScrollBar();
  EXPECT_EQ(bar.page, 500);
  EXPECT_EQ(bar.maximum, 10000 - 488);
  EXPECT_EQ(bar.value, bar.maximum);
  s.ScrollBarMoved(2000);
  EXPECT_FALSE(s.following());
  EXPECT_DOUBLE_EQ(s.left_us(), 2000000);
  s.ScrollBarMoved(bar.maximum);
  EXPECT_TRUE(s.following());

  // Ten hours at a tenth of a microsecond a pixel is far more pixels than an int holds.
  TimelineScale fine = Scale(500, kTimelineMinUsPerPx, 36000000000);
  bar = fine.ScrollBar();
  EXPECT_GT(bar.maximum, 0);
  EXPECT_LE(bar.maximum, INT_MAX - bar.page);
  EXPECT_EQ(bar.value, bar.maximum);
  fine.ScrollBarMoved(bar.maximum / 2);
  EXPECT_FALSE(fine.following());
  EXPECT_NEAR(fine.left_us(), 18000000000.0, 36000000000.0 / bar.maximum * 2);
}

TEST(TimelineBars, NeighboursMeetWithoutGapOrOverlapAtAnyScale) {
  const TimelineUnit u = UnitOf({{UNIT_STARTED, 0, 1234},
                                 {UNIT_RUNNING, 1234, 5678},
                                 {UNIT_RECV_BLOCK, 5678, 5680},
                                 {UNIT_RUNNING, 5680, 90001},
                                 {UNIT_BARRIER, 90001, TimelineInterval::kOpenEnd}});
  for (double us_per_px : {0.7, 13.0, 200.0}) {
    const TimelineScale s = Scale(800, us_per_px, 100000);
    for (size_t i = 0; i + 1 < u.intervals.size(); ++i) {
      const TimelineSpan a = TimelineBarSpan(u.intervals[i], s), b = TimelineBarSpan(u.intervals[i + 1], s);
      if (!a.visible() || !b.visible()) continue;
      EXPECT_GE(a.width, 1);
      // Each at least a pixel: a very short one may push its neighbour by that pixel, never more.
      EXPECT_LE(b.x - (a.x + a.width), 0) << us_per_px << " " << i;
      EXPECT_GE(b.x - (a.x + a.width), -1) << us_per_px << " " << i;
    }
  }
  // The open one ends at the present; spans far off the chart are clipped, those outside not shown.
  const TimelineScale s = Scale(800, 100, 100000);
  const TimelineSpan open = TimelineBarSpan(u.intervals.back(), s);
  EXPECT_EQ(open.x + open.width, static_cast<int>(std::lround(s.XOf(100000))));
  const TimelineScale near_start = Scale(800, 0.1, 100000);
  EXPECT_FALSE(TimelineBarSpan(u.intervals[0], near_start).visible());
  TimelineScale back = near_start;
  back.ScrollToStart();
  const TimelineSpan huge = TimelineBarSpan({UNIT_RUNNING, 0, 4000000000000}, back);
  EXPECT_EQ(huge.x, 0);
  EXPECT_EQ(huge.width, 802);
}

TEST(TimelineHitTestTest, BarsMarksThinBarsAndGaps) {
  const TimelineUnit u = UnitOf({{UNIT_RUNNING, 0, 100000},
                                 {UNIT_NO_SERVER, 100000, 200000},
                                 {UNIT_RECV_BLOCK, 200000, 200050},  // a twentieth of a pixel
                                 {UNIT_RUNNING, 200050, 400000},
                                 {UNIT_COMPLETED, 400000, TimelineInterval::kOpenEnd}},
                                {{TimelineMarkKind::kPause, 300000, 0}});
  TimelineScale s = Scale(1000, 1000, 500000);  // 1 ms a pixel: bars from x 0 to 500
  struct Case {
    double x;
    int interval;
    int mark;
  } cases[] = {
      {50, 0, -1},    {150, -1, -1},  // the gap of no server is no bar
      {200.4, 3, -1},                 // the thin one and its neighbour share the pixel: the later is on top
      {198.5, 2, -1},                 // beside it, within reach
      {250, 3, -1},   {301, -1, 0},   // the mark wins over the bar under it
      {450, 4, -1},   {520, -1, -1},  // past the present
      {-10, -1, -1},
  };
  for (const Case& c : cases) {
    const TimelineHit hit = TimelineHitTest(u, s, c.x);
    EXPECT_EQ(hit.interval, c.interval) << c.x;
    EXPECT_EQ(hit.mark, c.mark) << c.x;
  }
}

TEST(TimelineHover, TellsUnitStateStartDurationAndWhatAMarkWas) {
  const TimelineUnit u =
      UnitOf({{UNIT_RECV_BLOCK, 1250000, 1262500}, {UNIT_RUNNING, 1262500, TimelineInterval::kOpenEnd}},
             {{TimelineMarkKind::kDropped, 1000000, 12},
              {TimelineMarkKind::kRun, 1250000, 0},
              {TimelineMarkKind::kExit, 3000000, 3},
              {TimelineMarkKind::kSignal, 3000000, 9}});
  struct Case {
    TimelineHit hit;
    const char* text;
  } cases[] = {
      {{0, -1}, "pi1\nRECV BLOCK\nstart 1.250 s\nduration 12.5 ms"},
      {{1, -1}, "pi1\nRUNNING\nstart 1.2625 s\nduration 1.24 s so far"},
      {{-1, 0}, "pi1\n12 oldest entries dropped\nrecord whole from 1.000 s"},
      {{-1, 1}, "pi1\nconsole: run\nat 1.250 s"},
      {{-1, 2}, "pi1\nexit code 3\nat 3.000 s"},
      {{-1, 3}, "pi1\nended by signal 9\nat 3.000 s"},
      {{-1, -1}, ""},
      {{7, -1}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(TimelineHoverText("pi1", u, c.hit, 2500000), c.text);
}

TEST(TimelineGeometryTest, RowsUnderThePointer) {
  TimelineGeometry g;
  g.width = 600;
  g.height = g.axis_height + g.legend_height + 3 * TimelineGeometry::kRowHeight + 5;  // 3 rows and a bit
  EXPECT_EQ(g.VisibleRows(), 4);
  EXPECT_EQ(g.RowAt(g.RowsTop() - 1, 0, 10), -1);  // the axis
  EXPECT_EQ(g.RowAt(g.RowsTop(), 0, 10), 0);
  EXPECT_EQ(g.RowAt(g.RowsTop() + 2 * TimelineGeometry::kRowHeight + 1, 0, 10), 2);
  EXPECT_EQ(g.RowAt(g.RowsTop() + 2 * TimelineGeometry::kRowHeight + 1, 5, 10), 7);
  EXPECT_EQ(g.RowAt(g.RowsTop() + 2 * TimelineGeometry::kRowHeight + 1, 0, 2), -1);  // past the units
  EXPECT_EQ(g.RowAt(g.height - 1, 0, 10), -1);                                       // the legend
}
