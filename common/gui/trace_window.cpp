// The trace window: draws the log store's lines and scrolls its own pixels to follow the newest one.
#include "common/gui/trace_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QWheelEvent>
#include <algorithm>
#include <cstdlib>

#include "common/trace_log.h"

namespace common::gui {

namespace {

QFont TraceFont() {
  // A sans-serif at 12 pixels: small enough for 60-odd characters a line in 400 pixels. Normal weight:
  // light strokes at this size come out as a pale grey that is hard to read.
  QFont font(QStringLiteral("sans-serif"));
  font.setStyleHint(QFont::SansSerif);
  font.setPixelSize(12);
  font.setWeight(QFont::Normal);
  return font;
}

TraceScrollRequest RequestOf(int action) {
  switch (action) {
    case QAbstractSlider::SliderSingleStepSub:
      return TraceScrollRequest::kLineUp;
    case QAbstractSlider::SliderSingleStepAdd:
      return TraceScrollRequest::kLineDown;
    case QAbstractSlider::SliderPageStepSub:
      return TraceScrollRequest::kPageUp;
    case QAbstractSlider::SliderPageStepAdd:
      return TraceScrollRequest::kPageDown;
    case QAbstractSlider::SliderMove:
      return TraceScrollRequest::kThumb;
    case QAbstractSlider::SliderToMinimum:
      return TraceScrollRequest::kTop;
    case QAbstractSlider::SliderToMaximum:
      return TraceScrollRequest::kBottom;
    default:
      return TraceScrollRequest::kOther;
  }
}

}  // namespace

TraceWindow::TraceWindow(QColor background, QWidget* parent)
    : QWidget(parent), background_(background), font_(TraceFont()) {
  const QFontMetrics metrics(font_);
  char_width_ = std::max(metrics.averageCharWidth(), 1);
  state_.line_height = std::max(metrics.height() + std::max(metrics.leading(), 0), 1);
  ascent_ = metrics.ascent();
  // Every pixel of the text area is painted here, so Qt need not erase it first.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::ClickFocus);  // for Ctrl+C; Tab never moves into it

  scroll_bar_ = new QScrollBar(Qt::Vertical, this);
  scroll_bar_->setRange(0, state_.maximum);
  // The bar only proposes a position; the window decides where the view stands and puts the thumb
  // there, so a refused request leaves the thumb where it was.
  connect(scroll_bar_, &QAbstractSlider::actionTriggered, this,
          [this](int action) { scrollRequest(action, scroll_bar_->sliderPosition()); });

  TraceLogStore& store = TraceLogInstance();
  last_count_ = store.count();
  store.set_listener([this] { LineAppended(); });
}

TraceWindow::~TraceWindow() {
  TraceLogInstance().set_listener(nullptr);
}

void TraceWindow::scrollRequest(int action, int thumb) {
  SizeChanged();
  const int moved = state_.OnScroll(RequestOf(action), thumb, TraceLogInstance().count());
  ShowScrollPosition();
  ScrollText(moved);
}

void TraceWindow::LineAppended() {
  SizeChanged();
  const int count = TraceLogInstance().count();
  // Only a full log keeps its count when a line arrives: it dropped its oldest line.
  const bool dropped = count == last_count_;
  last_count_ = count;
  if (dropped && HasSelection()) {
    // The selected lines moved up one index with the rest; the oldest one may have gone.
    select_anchor_ = std::max(select_anchor_ - 1, 0);
    select_end_ = std::max(select_end_ - 1, 0);
    update();
  }
  const TraceFollow follow = state_.OnLineAppended(count, dropped);
  ShowScrollPosition();
  ScrollText(follow.scroll_lines);
  if (follow.draw_newest) {
    const QRect text = TextArea();
    update(
        QRect(text.left(), (count - 1 - state_.top) * state_.line_height, text.width(), state_.line_height));
  }
}

// A hidden widget gets its resize event only when it is shown, so the state is also brought up to the
// current height before it is used.
void TraceWindow::SizeChanged() {
  const int bar_width = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroll_bar_);
  scroll_bar_->setGeometry(width() - bar_width, 0, bar_width, height());
  if (width() <= 0 || height() <= 0 || height() == sized_height_) return;
  sized_height_ = height();
  state_.OnSize(height(), TraceLogInstance().count());
  ShowScrollPosition();
}

void TraceWindow::ShowScrollPosition() {
  scroll_bar_->setRange(0, state_.maximum);
  scroll_bar_->setPageStep(std::max(state_.visible, 1));
  scroll_bar_->setValue(state_.top);
}

// Moves the text area's pixels up by `lines` rows; Qt repaints only the strip that is uncovered.
void TraceWindow::ScrollText(int lines) {
  if (lines == 0) return;
  const QRect text = TextArea();
  if (std::abs(lines) > state_.visible) {
    update(text);
    return;
  }
  scroll(0, -lines * state_.line_height, text);
}

QRect TraceWindow::TextArea() const {
  return QRect(0, 0, std::max(width() - scroll_bar_->width(), 0), height());
}

void TraceWindow::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect text = TextArea();
  const QRect dirty = event->rect() & text;
  painter.fillRect(dirty, background_);
  painter.setClipRect(dirty);
  painter.setFont(font_);
  painter.setPen(Qt::black);
  const TraceLogStore& store = TraceLogInstance();
  const TraceLineRange lines = state_.LinesToPaint(store.count(), dirty.top(), dirty.bottom() + 1);
  const int sel_first = std::min(select_anchor_, select_end_);
  const int sel_last = std::max(select_anchor_, select_end_);
  for (int i = lines.first; i <= lines.last; ++i) {
    const int row = (i - state_.top) * state_.line_height;
    const bool selected = HasSelection() && i >= sel_first && i <= sel_last;
    if (selected) {
      // White on dark blue: as readable as the plain text.
      painter.fillRect(QRect(text.left(), row, text.width(), state_.line_height), QColor(0, 0, 128));
      painter.setPen(Qt::white);
    }
    painter.drawText(char_width_, row + ascent_, QString::fromLatin1(store.line(i)));
    if (selected) painter.setPen(Qt::black);
  }
}

int TraceWindow::LineAt(int y) const {
  const int count = TraceLogInstance().count();
  if (count == 0) return -1;
  return std::clamp(state_.top + y / state_.line_height, 0, count - 1);
}

QString TraceWindow::selectedText() const {
  if (!HasSelection()) return QString();
  const TraceLogStore& store = TraceLogInstance();
  const int last = std::min(std::max(select_anchor_, select_end_), store.count() - 1);
  QStringList lines;
  for (int i = std::min(select_anchor_, select_end_); i <= last; ++i)
    lines << QString::fromLatin1(store.line(i));
  return lines.join(QLatin1Char('\n'));
}

void TraceWindow::selectAll() {
  const int count = TraceLogInstance().count();
  select_anchor_ = count > 0 ? 0 : -1;
  select_end_ = count - 1;
  update();
}

void TraceWindow::copy() const {
  if (HasSelection()) QGuiApplication::clipboard()->setText(selectedText());
}

void TraceWindow::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  SizeChanged();
  select_anchor_ = select_end_ = LineAt(event->position().toPoint().y());
  update();
}

void TraceWindow::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || !HasSelection()) return;
  const int y = event->position().toPoint().y();
  // Dragged past an edge, the view scrolls on so the selection can grow beyond what is shown.
  if (y < 0) scrollRequest(QAbstractSlider::SliderSingleStepSub);
  if (y >= height()) scrollRequest(QAbstractSlider::SliderSingleStepAdd);
  select_end_ = LineAt(std::clamp(y, 0, std::max(height() - 1, 0)));
  update();
}

void TraceWindow::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    copy();
  } else if (event->matches(QKeySequence::SelectAll)) {
    selectAll();
  } else {
    QWidget::keyPressEvent(event);
  }
}

void TraceWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* copy_action = menu.addAction(QStringLiteral("&Copy"));
  copy_action->setEnabled(HasSelection());
  QAction* all = menu.addAction(QStringLiteral("Select &All"));
  QAction* chosen = menu.exec(event->globalPos());
  if (chosen == copy_action) copy();
  if (chosen == all) selectAll();
}

void TraceWindow::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  SizeChanged();
}

void TraceWindow::wheelEvent(QWheelEvent* event) {
  QCoreApplication::sendEvent(scroll_bar_, event);
}

void TraceWindow::closeEvent(QCloseEvent* event) {
  event->ignore();
}

QMdiSubWindow* TraceWindowCreate(QMdiArea* area, const QIcon& small_icon, QColor background, bool shown) {
  auto* content = new TraceWindow(background);
  // No close button: the window is only ever hidden (and it refuses a close that comes another way).
  const Qt::WindowFlags flags =
      Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint;
  QMdiSubWindow* trace = area->addSubWindow(content, flags);
  trace->setWindowTitle(QStringLiteral("Trace Window"));
  trace->setWindowIcon(small_icon);
  TraceWindowPlace(trace);
  trace->setVisible(shown);
  return trace;
}

void TraceWindowPlace(QMdiSubWindow* trace) {
  if (trace == nullptr || trace->mdiArea() == nullptr) return;
  // Minimised or maximised it stays where the user put it.
  if (trace->isMinimized() || trace->isMaximized()) return;
  const QSize client = trace->mdiArea()->viewport()->size();
  trace->setGeometry(client.width() - 404, 0, 400, std::max(client.height() - 4, 0));
}

void TraceWindowShow(QMdiSubWindow* trace, bool visible) {
  if (trace != nullptr) trace->setVisible(visible);
}

}  // namespace common::gui
