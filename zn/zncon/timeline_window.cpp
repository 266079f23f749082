// The timeline window: its layout, the frame timer, input, and the sub-window (the painting is in
// timeline_paint.cpp).
#include "zn/zncon/timeline_window.h"

#include <QEvent>
#include <QFontMetrics>
#include <QHelpEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "common/fixed_text.h"

using namespace common;
using namespace zn::core;

namespace zn::zncon {

namespace {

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
  if (row < 0 || row >= console_.project.count || (current_ && !current_())) return nullptr;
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
  s.current = !current_ || current_();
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

}  // namespace zn::zncon
