// The timeline window.
#include "zn/zncon/timeline_window.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "common/fixed_text.h"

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

// The sub-window is only ever hidden: its close button, or a close from elsewhere, hides it, so
// the view and its place stay as the user left them.
class HideOnClose : public QObject {
 public:
  explicit HideOnClose(QMdiSubWindow* window) : QObject(window) { window->installEventFilter(this); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Close) {
      event->ignore();
      static_cast<QWidget*>(watched)->hide();
      return true;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

TimelineView::TimelineView(Console& console, std::function<void(int)> select, QWidget* parent)
    : QWidget(parent), console_(console), select_(std::move(select)) {
  setObjectName(QStringLiteral("TimelineView"));
  font_ = QFont(QStringLiteral("sans-serif"));
  font_.setStyleHint(QFont::SansSerif);
  font_.setPixelSize(11);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);  // for the zoom keys; Tab never moves into it
  setMouseTracking(true);
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  vbar_ = new QScrollBar(Qt::Vertical, this);
  connect(hbar_, &QScrollBar::valueChanged, this, [this](int value) {
    if (syncing_bars_) return;
    scale_.ScrollBarMoved(value);
    ShowScrollBars();
    update();
  });
  connect(vbar_, &QScrollBar::valueChanged, this, [this](int value) {
    if (syncing_bars_) return;
    first_row_ = value;
    update();
  });
  // The display's pace: one look a frame, a paint only when something shown has moved.
  frame_.setTimerType(Qt::PreciseTimer);
  connect(&frame_, &QTimer::timeout, this, &TimelineView::Tick);
  resize(600, 200);
  Layout();
}

const TimelineUnit* TimelineView::RecordOf(int row) const {
  if (row < 0 || row >= console_.project.count) return nullptr;
  const std::string name = FieldText(console_.project.units[row].name);
  const Timeline& record = console_.timeline;
  if (const TimelineUnit* same = record.Unit(row); same != nullptr && same->name == name) return same;
  for (const TimelineUnit& unit : record.units())
    if (unit.name == name) return &unit;
  return nullptr;
}

void TimelineView::Layout() {
  const QFontMetrics metrics(font_);
  int names = 40;
  for (int i = 0; i < console_.project.count; ++i)
    names = std::max(names, metrics.horizontalAdvance(QString::fromLatin1(console_.project.units[i].name)));
  geometry_.names_width = std::clamp(names + 12, 60, 180);
  const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, hbar_);
  geometry_.axis_height = metrics.height() + 8;
  int legend_lines = 1;
  (void)LegendPlaces(&legend_lines);
  geometry_.legend_height = bar + legend_lines * (metrics.height() + 4) + 4;
  geometry_.height = height();
  geometry_.width = width();
  const bool rows_overflow = console_.project.count * TimelineGeometry::kRowHeight > geometry_.RowsHeight();
  if (rows_overflow) geometry_.width = std::max(width() - bar, geometry_.names_width + 1);
  vbar_->setVisible(rows_overflow);
  vbar_->setGeometry(geometry_.width, geometry_.RowsTop(), bar, geometry_.RowsHeight());
  hbar_->setGeometry(geometry_.ChartLeft(), geometry_.RowsTop() + geometry_.RowsHeight(),
                     geometry_.ChartWidth(), bar);
  scale_.SetWidth(geometry_.ChartWidth());
  ShowScrollBars();
}

void TimelineView::ShowScrollBars() {
  syncing_bars_ = true;
  const TimelineScale::Bar bar = scale_.ScrollBar();
  hbar_->setRange(0, bar.maximum);
  hbar_->setPageStep(bar.page);
  hbar_->setSingleStep(std::max(bar.page / 10, 1));
  hbar_->setValue(bar.value);
  const int whole_rows = geometry_.RowsHeight() / TimelineGeometry::kRowHeight;
  const int last_first = std::max(console_.project.count - whole_rows, 0);
  first_row_ = std::clamp(first_row_, 0, last_first);
  vbar_->setRange(0, last_first);
  vbar_->setPageStep(std::max(whole_rows, 1));
  vbar_->setValue(first_row_);
  syncing_bars_ = false;
}

TimelineView::Shown TimelineView::Showing() const {
  Shown s;
  const Timeline& record = console_.timeline;
  s.revision = record.revision();
  s.generation = record.generation();
  s.us_per_px = scale_.us_per_px();
  s.left_px = std::llround(scale_.left_us() / scale_.us_per_px());
  s.present_px = std::llround(static_cast<double>(scale_.present()) / scale_.us_per_px());
  s.selected = console_.selected_unit;
  s.count = console_.project.count;
  // A renamed unit changes nothing in the record; its name is still worth a paint.
  for (int i = 0; i < console_.project.count; ++i)
    s.names = s.names * 131 + std::hash<std::string>()(FieldText(console_.project.units[i].name));
  s.first_row = first_row_;
  return s;
}

void TimelineView::Tick() {
  const Timeline& record = console_.timeline;
  if (record.generation() != generation_) {
    generation_ = record.generation();
    scale_.Restart();  // a new run: from its start, following
  }
  scale_.SetPresent(record.Now());
  const Shown now = Showing();
  if (now == shown_) return;
  if (now.count != shown_.count || now.names != shown_.names) Layout();
  ShowScrollBars();
  update();
}

QRect TimelineView::RowRect(int row) const {
  if (row < first_row_ || row >= console_.project.count) return {};
  const QRect r(0, geometry_.RowTop(row, first_row_), geometry_.width, TimelineGeometry::kRowHeight);
  const QRect rows(0, geometry_.RowsTop(), geometry_.width, geometry_.RowsHeight());
  return r & rows;
}

QRect TimelineView::BarRect(int row, int interval) const {
  const TimelineUnit* unit = RecordOf(row);
  const QRect band = RowRect(row);
  if (unit == nullptr || band.isEmpty() || interval < 0 ||
      interval >= static_cast<int>(unit->intervals.size()))
    return {};
  const TimelineSpan span = TimelineBarSpan(unit->intervals[static_cast<size_t>(interval)], scale_);
  if (!span.visible()) return {};
  const int top = geometry_.RowTop(row, first_row_) + TimelineGeometry::kBarInset;
  const QRect bar(geometry_.ChartLeft() + span.x, top, span.width,
                  TimelineGeometry::kRowHeight - 2 * TimelineGeometry::kBarInset);
  return bar & QRect(geometry_.ChartLeft(), band.top(), geometry_.ChartWidth(), band.height());
}

QString TimelineView::HoverText(QPoint at) const {
  const int row = geometry_.RowAt(at.y(), first_row_, console_.project.count);
  const double x = at.x() - geometry_.ChartLeft();
  if (row < 0 || x < 0 || x >= geometry_.ChartWidth()) return {};
  const TimelineUnit* unit = RecordOf(row);
  if (unit == nullptr) return {};
  const TimelineHit hit = TimelineHitTest(*unit, scale_, x);
  return QString::fromStdString(
      TimelineHoverText(FieldText(console_.project.units[row].name), *unit, hit, scale_.present()));
}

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

void TimelineView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  Layout();
}

void TimelineView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  const QScreen* display = screen();
  const double hz = display != nullptr && display->refreshRate() > 1 ? display->refreshRate() : 60;
  frame_.start(std::max(static_cast<int>(1000 / hz), 4));
  Layout();
  Tick();
}

void TimelineView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  frame_.stop();
}

void TimelineView::ZoomBy(double factor, double chart_x) {
  scale_.Zoom(factor, chart_x);
  ShowScrollBars();
  update();
}

double TimelineView::KeyAnchor() const {
  return scale_.following() ? scale_.XOf(scale_.present()) : geometry_.ChartWidth() / 2.0;
}

void TimelineView::wheelEvent(QWheelEvent* event) {
  const QPoint angle = event->angleDelta();
  if (event->modifiers() & Qt::ControlModifier) {
    // A notch of the wheel zooms by the square root of two: two notches double.
    ZoomBy(std::pow(2.0, angle.y() / 240.0), event->position().x() - geometry_.ChartLeft());
  } else if (angle.x() != 0 || (event->modifiers() & Qt::ShiftModifier)) {
    const int delta = angle.x() != 0 ? angle.x() : angle.y();
    scale_.ScrollBy(-delta / 120.0 * geometry_.ChartWidth() / 8);
    ShowScrollBars();
    update();
  } else {
    vbar_->setValue(vbar_->value() - angle.y() / 120 * 3);
  }
  event->accept();
}

void TimelineView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  const int row = geometry_.RowAt(event->position().toPoint().y(), first_row_, console_.project.count);
  if (row >= 0 && select_) select_(row);
  update();
}

void TimelineView::keyPressEvent(QKeyEvent* event) {
  const int step = std::max(geometry_.ChartWidth() / 8, 1);
  switch (event->key()) {
    case Qt::Key_Plus:
    case Qt::Key_Equal:  // + without Shift on most keyboards
      ZoomBy(2, KeyAnchor());
      return;
    case Qt::Key_Minus:
      ZoomBy(0.5, KeyAnchor());
      return;
    case Qt::Key_0:
      scale_.Fit();
      break;
    case Qt::Key_Left:
      scale_.ScrollBy(-step);
      break;
    case Qt::Key_Right:
      scale_.ScrollBy(step);
      break;
    case Qt::Key_Home:
      scale_.ScrollToStart();
      break;
    case Qt::Key_End:
      scale_.ScrollToPresent();
      break;
    case Qt::Key_Up:
      vbar_->setValue(vbar_->value() - 1);
      return;
    case Qt::Key_Down:
      vbar_->setValue(vbar_->value() + 1);
      return;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  ShowScrollBars();
  update();
}

bool TimelineView::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QString text = HoverText(help->pos());
    if (text.isEmpty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), text, this);
    }
    return true;
  }
  return QWidget::event(event);
}

QMdiSubWindow* TimelineWindowCreate(QMdiArea* area, Console& console, const QIcon& small_icon,
                                    std::function<void(int)> select) {
  auto* window = new QMdiSubWindow;  // without WA_DeleteOnClose: closing only hides it
  window->setObjectName(QStringLiteral("TimelineWindow"));
  window->setWidget(new TimelineView(console, std::move(select)));
  window->setWindowTitle(QStringLiteral("Timeline"));
  window->setWindowIcon(small_icon);
  new HideOnClose(window);
  area->addSubWindow(window);
  window->hide();
  return window;
}

void TimelineWindowPlace(QMdiSubWindow* timeline, bool beside_trace) {
  if (timeline == nullptr || timeline->mdiArea() == nullptr) return;
  const QSize area = timeline->mdiArea()->viewport()->size();
  auto* view = qobject_cast<TimelineView*>(timeline->widget());
  const int rows = view != nullptr ? std::clamp(view->rowCount(), 3, 8) : 4;
  const TimelineGeometry& g = view != nullptr ? view->geometry() : TimelineGeometry();
  // Room for the caption and the frame around the view.
  const int frame = 34;
  const int height = std::min(g.axis_height + g.legend_height + rows * TimelineGeometry::kRowHeight + frame,
                              std::max(area.height() * 2 / 3, 120));
  const int width = std::max(area.width() - (beside_trace ? 404 : 0) - 4, 320);
  timeline->setGeometry(0, std::max(area.height() - height - 4, 0), width, height);
}
