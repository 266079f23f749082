// The timeline window's painting: the axis with its grid, the rows with their bars, labels and marks,
// the present, and the legend; every number comes from timeline_model.
#include <QFontMetrics>
#include <QPaintEvent>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <vector>

#include "zn/zncon/timeline_window.h"

using namespace zn::core;

namespace zn::zncon {

namespace {

QColor ColorOf(TimelineRgb c) {
  return QColor(c.r, c.g, c.b);
}

// The look's fill with its pattern over it, inside r.
void FillBar(QPainter& p, const QRect& r, const TimelineLook& look) {
  p.fillRect(r, ColorOf(look.fill));
  if (look.pattern == TimelinePattern::kSolid || r.width() < 3) return;
  p.save();
  p.setClipRect(r, Qt::IntersectClip);
  p.setPen(QPen(ColorOf(look.ink), 1));
  if (look.pattern == TimelinePattern::kHatch) {
    for (int k = -r.height(); k < r.width(); k += 6)
      p.drawLine(r.left() + k, r.bottom(), r.left() + k + r.height(), r.top());
  } else {
    for (int x = r.left() + 2; x <= r.right(); x += 5) p.drawLine(x, r.top(), x, r.bottom());
  }
  p.restore();
}

bool IsAct(TimelineMarkKind kind) {
  return kind != TimelineMarkKind::kExit && kind != TimelineMarkKind::kSignal &&
         kind != TimelineMarkKind::kDropped;
}

// A console act: a pointer from the top of the row; a program's end: a square; the dropped oldest
// entries: a dashed line where the record becomes whole.
void DrawMark(QPainter& p, TimelineMarkKind kind, int x, int top, int height) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing, false);
  if (IsAct(kind)) {
    p.setPen(QColor(32, 32, 32));
    p.drawLine(x, top + 1, x, top + height - 2);
    const QPoint tip[3] = {QPoint(x - 4, top), QPoint(x + 4, top), QPoint(x, top + 5)};
    p.setBrush(Qt::black);
    p.drawPolygon(tip, 3);
  } else if (kind == TimelineMarkKind::kDropped) {
    p.setPen(QPen(Qt::black, 1, Qt::DashLine));
    p.drawLine(x, top, x, top + height - 1);
  } else {
    p.setPen(Qt::white);
    p.setBrush(Qt::black);
    p.drawRect(x - 3, top + height / 2 - 3, 6, 6);
  }
  p.restore();
}
}  // namespace

void TimelineView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setFont(font_);
  const int rows_bottom = geometry_.RowsTop() + geometry_.RowsHeight();
  const int last = std::min(console_.project.count, first_row_ + geometry_.VisibleRows());
  p.save();
  p.setClipRect(QRect(0, geometry_.RowsTop(), geometry_.width, geometry_.RowsHeight()));
  if (console_.HasSelection() && console_.selected_unit >= first_row_ && console_.selected_unit < last)
    p.fillRect(RowRect(console_.selected_unit), QColor(220, 235, 250));
  p.restore();
  DrawAxis(p);
  p.save();
  p.setClipRect(QRect(0, geometry_.RowsTop(), geometry_.width, geometry_.RowsHeight()));
  for (int row = first_row_; row < last; ++row) DrawRow(p, row);
  // The present, where the newest bars end.
  const double now_x = scale_.XOf(scale_.present());
  if (console_.timeline.started() && now_x >= 0 && now_x <= geometry_.ChartWidth()) {
    p.setPen(QPen(QColor(96, 96, 96), 1, Qt::DotLine));
    const int x = geometry_.ChartLeft() + static_cast<int>(std::lround(now_x));
    p.drawLine(x, geometry_.RowsTop(), x, rows_bottom - 1);
  }
  p.restore();
  p.setPen(QColor(128, 128, 128));
  p.drawLine(geometry_.ChartLeft() - 1, geometry_.RowsTop(), geometry_.ChartLeft() - 1, rows_bottom - 1);
  DrawLegend(p);
  shown_ = Showing();
}

void TimelineView::DrawAxis(QPainter& p) const {
  const int bottom = geometry_.axis_height - 1;
  const int rows_bottom = geometry_.RowsTop() + geometry_.RowsHeight();
  p.setPen(QColor(128, 128, 128));
  p.drawLine(0, bottom, geometry_.width, bottom);
  p.setPen(Qt::black);
  p.drawText(QRect(4, 0, geometry_.names_width - 8, bottom), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Unit"));
  p.save();
  p.setClipRect(QRect(geometry_.ChartLeft(), 0, geometry_.ChartWidth(), rows_bottom));
  const QFontMetrics metrics(font_);
  for (const TimelineTick& tick : TimelineTicks(scale_, TimelineGeometry::kMinTickSpacing)) {
    const int x = geometry_.ChartLeft() + static_cast<int>(std::lround(tick.x));
    p.setPen(QColor(236, 236, 236));
    p.drawLine(x, geometry_.RowsTop(), x, rows_bottom - 1);
    p.setPen(QColor(64, 64, 64));
    p.drawLine(x, bottom - 4, x, bottom);
    p.drawText(x + 3, bottom - 5, QString::fromStdString(tick.label));
  }
  p.restore();
}

void TimelineView::DrawRow(QPainter& p, int row) const {
  const int top = geometry_.RowTop(row, first_row_);
  const QFontMetrics metrics(font_);
  p.setPen(Qt::black);
  const QString name = QString::fromLatin1(console_.project.units[row].name);
  p.drawText(QRect(4, top, geometry_.names_width - 8, TimelineGeometry::kRowHeight),
             Qt::AlignLeft | Qt::AlignVCenter,
             metrics.elidedText(name, Qt::ElideRight, geometry_.names_width - 8));
  const TimelineUnit* unit = RecordOf(row);
  if (unit == nullptr) return;
  p.save();
  p.setClipRect(QRect(geometry_.ChartLeft(), top, geometry_.ChartWidth(), TimelineGeometry::kRowHeight),
                Qt::IntersectClip);
  // Only the intervals that reach into the chart: from the one the left edge falls in.
  const double left = scale_.left_us(), right = scale_.TimeAt(geometry_.ChartWidth());
  auto it = std::upper_bound(unit->intervals.begin(), unit->intervals.end(), left,
                             [](double t, const TimelineInterval& iv) { return t < iv.begin_us; });
  if (it != unit->intervals.begin()) --it;
  for (; it != unit->intervals.end() && static_cast<double>(it->begin_us) <= right; ++it) {
    const TimelineLook look = TimelineStateLook(it->state);
    if (!look.drawn) continue;
    const QRect bar = BarRect(row, static_cast<int>(it - unit->intervals.begin()));
    if (bar.isEmpty()) continue;
    FillBar(p, bar, look);
    // The state's name on a bar wide enough: the colour is never the only cue.
    const QString text = QString::fromStdString(TimelineStateText(it->state));
    if (bar.width() >= metrics.horizontalAdvance(text) + 8) {
      p.setPen(ColorOf(look.ink));
      p.drawText(bar, Qt::AlignCenter, text);
    }
  }
  for (const TimelineMark& mark : unit->marks) {
    const double x = scale_.XOf(mark.at_us);
    if (x < -5 || x > geometry_.ChartWidth() + 5) continue;
    DrawMark(p, mark.kind, geometry_.ChartLeft() + static_cast<int>(std::lround(x)), top,
             TimelineGeometry::kRowHeight);
  }
  p.restore();
}

namespace {

constexpr int kSwatch = 11;

// The legend's items: the states' looks, then the two kinds of marks.
struct LegendItem {
  QString text;
  const TimelineLook* look = nullptr;  // nullptr: a mark
  TimelineMarkKind mark = TimelineMarkKind::kRun;
};

const std::vector<LegendItem>& LegendItems() {
  static const std::vector<LegendItem> kItems = [] {
    std::vector<LegendItem> items;
    for (const TimelineLegendEntry& entry : TimelineLegend())
      items.push_back({QString::fromStdString(entry.label), &entry.look});
    items.push_back({QStringLiteral("console's act"), nullptr, TimelineMarkKind::kRun});
    items.push_back({QStringLiteral("program's end"), nullptr, TimelineMarkKind::kExit});
    return items;
  }();
  return kItems;
}

}  // namespace

std::vector<QPoint> TimelineView::LegendPlaces(int* lines) const {
  const QFontMetrics metrics(font_);
  const int line_height = metrics.height() + 4;
  std::vector<QPoint> places;
  int x = 6, y = 0;
  // Wrapped to the width, so a narrow window still shows every entry.
  for (const LegendItem& item : LegendItems()) {
    const int w = kSwatch + 4 + metrics.horizontalAdvance(item.text);
    if (x > 6 && x + w > width() - 6) {
      x = 6;
      y += line_height;
    }
    places.emplace_back(x, y);
    x += w + 12;
  }
  *lines = y / line_height + 1;
  return places;
}

void TimelineView::DrawLegend(QPainter& p) const {
  const QFontMetrics metrics(font_);
  int lines = 1;
  const std::vector<QPoint> places = LegendPlaces(&lines);
  const int top = height() - lines * (metrics.height() + 4) - 2;
  const std::vector<LegendItem>& items = LegendItems();
  for (size_t i = 0; i < items.size(); ++i) {
    const int x = places[i].x(), y = top + places[i].y();
    if (items[i].look != nullptr) {
      const QRect box(x, y + (metrics.height() - kSwatch) / 2, kSwatch, kSwatch);
      FillBar(p, box, *items[i].look);
      p.setPen(QColor(128, 128, 128));
      p.drawRect(box.adjusted(0, 0, -1, -1));
    } else {
      DrawMark(p, items[i].mark, x + kSwatch / 2, y, metrics.height());
    }
    p.setPen(Qt::black);
    p.drawText(x + kSwatch + 4, y + metrics.ascent(), items[i].text);
  }
}

}  // namespace zn::zncon
