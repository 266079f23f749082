// A unit's screen window: paints the buffer, draws the caret, hands typed characters to the host.
#include "common/gui/screen_window.h"

#include <QClipboard>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QIcon>
#include <QKeyEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QStringList>
#include <QWheelEvent>
#include <algorithm>
#include <cstring>

namespace common::gui {

namespace {

const QColor kScreenText(192, 192, 192);
const QColor kScreenBackground(0, 0, 0);

QFont ScreenFont() {
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(12);
  font.setKerning(false);
  return font;
}

}  // namespace

ScreenView::ScreenView(const ScreenBuffer* const* buffer, KeyCallback on_key, QWidget* parent)
    : QWidget(parent), buffer_(buffer), on_key_(std::move(on_key)), font_(ScreenFont()) {
  const QFontMetrics metrics(font_);
  // The advance of 'M' rather than the average width: for a fixed-pitch font it is the exact cell, and
  // an average that rounds differently would let the columns drift off the grid.
  cell_width_ = std::max(metrics.horizontalAdvance(QLatin1Char('M')), 1);
  line_height_ = std::max(metrics.height() + std::max(metrics.leading(), 0), 1);
  ascent_ = metrics.ascent();

  setFocusPolicy(Qt::StrongFocus);
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_InputMethodEnabled, false);
  setFixedSize(sizeHint());

  // About one frame of a 60 Hz display.
  pace_.setSingleShot(true);
  pace_.setInterval(16);
  connect(&pace_, &QTimer::timeout, this, &ScreenView::UpdateChanged);
}

QSize ScreenView::sizeHint() const {
  return QSize(kScreenColumns * cell_width_, kScreenRows * line_height_);
}

QPoint ScreenView::CursorCell() const {
  const ScreenBuffer* buffer = Buffer();
  if (buffer == nullptr) return QPoint(0, 0);
  return QPoint(std::clamp<int>(buffer->column, 0, kScreenColumns - 1),
                std::clamp<int>(buffer->row, 0, kScreenRows - 1));
}

QRect ScreenView::caretRect() const {
  if (!hasFocus() || Back() > 0) return QRect();
  const QPoint cell = CursorCell();
  return QRect(cell.x() * cell_width_, cell.y() * line_height_, cell_width_, line_height_);
}

void ScreenView::repaintNow() {
  pace_.stop();
  UpdateChanged();
  repaint();
}

void ScreenView::bufferChanged() {
  if (!pace_.isActive()) pace_.start();
}

void ScreenView::UpdateChanged() {
  const ScreenBuffer* buffer = Buffer();
  ScreenBuffer now{};
  if (buffer != nullptr) {
    now = *buffer;
  } else {
    std::memset(now.cells, ' ', sizeof now.cells);
  }
  const QRect caret = caretRect();
  if (!shown_valid_ || Back() > 0) {
    update();  // scrolled back, history and live rows share the view: painted whole
  } else {
    // Runs of changed rows go out as one rectangle each; a scrolled screen is then one update.
    int first = -1;
    for (int r = 0; r <= kScreenRows; ++r) {
      const bool changed =
          r < kScreenRows &&
          std::memcmp(&now.cells[r * kScreenColumns], &shown_.cells[r * kScreenColumns], kScreenColumns) != 0;
      if (changed && first < 0) first = r;
      if (!changed && first >= 0) {
        update(QRect(0, first * line_height_, width(), (r - first) * line_height_));
        first = -1;
      }
    }
    if (caret != shown_caret_) {
      update(shown_caret_);
      update(caret);
    }
  }
  shown_ = now;
  shown_valid_ = true;
  shown_caret_ = caret;
}

// While a screen has the focus the keys are the unit's: no shortcut of the main window takes them.
bool ScreenView::event(QEvent* event) {
  if (event->type() == QEvent::ShortcutOverride) {
    event->accept();
    return true;
  }
  return QWidget::event(event);
}

// Tab and Backtab are characters for the unit, not focus moves.
bool ScreenView::focusNextPrevChild(bool /*next*/) {
  return false;
}

bool ScreenView::IsAccelerator(const QKeyEvent* event) const {
  const Qt::KeyboardModifiers mods = event->modifiers() & ~Qt::KeypadModifier;
  for (const QKeySequence& sequence : accelerators_) {
    if (sequence.isEmpty()) continue;
    const QKeyCombination combination = sequence[0];
    const int key = combination.key();
    if (combination.keyboardModifiers() == Qt::AltModifier && key > 0x20 && key < 0x7f &&
        !(key >= Qt::Key_A && key <= Qt::Key_Z)) {
      if ((mods & Qt::AltModifier) && (event->key() == key || event->text() == QChar(key))) return true;
      continue;
    }
    if (event->key() == key && mods == combination.keyboardModifiers()) return true;
  }
  return false;
}

void ScreenView::setHistory(const ScreenHistory* history) {
  history_ = history;
  top_ = -1;
  update();
}

// The view holds on to the row at its top, not to a distance from the bottom: the rows that arrive
// meanwhile add to the distance and leave the lines on view where they are.
int ScreenView::Back() const {
  if (history_ == nullptr || top_ < 0) return 0;
  return static_cast<int>(std::min<long long>(history_->added() - top_, HistoryRows()));
}

void ScreenView::scrollBack(int rows) {
  const int now = Back();
  const int back = std::clamp(now + rows, 0, HistoryRows());
  if (back == now) return;
  top_ = back > 0 ? history_->added() - back : -1;
  select_anchor_ = select_end_ = -1;  // the cells it named show other text now
  update();
}

void ScreenView::wheelEvent(QWheelEvent* event) {
  const int steps = event->angleDelta().y() / 40;  // three rows a notch
  if (steps != 0) scrollBack(steps);
  event->accept();
}

char ScreenView::Shown(int column, int row) const {
  const int history = HistoryRows();
  const int index = history - Back() + row;  // in history rows, then the screen's
  if (index < history) {
    const std::string& line = history_->rows()[static_cast<size_t>(index)];
    return column < static_cast<int>(line.size()) ? line[static_cast<size_t>(column)] : ' ';
  }
  const ScreenBuffer* buffer = Buffer();
  return buffer != nullptr ? buffer->cell(column, index - history) : ' ';
}

int ScreenView::CellAt(const QPoint& p) const {
  const int c = std::clamp(p.x() / cell_width_, 0, kScreenColumns - 1);
  const int r = std::clamp(p.y() / line_height_, 0, kScreenRows - 1);
  return r * kScreenColumns + c;
}

bool ScreenView::Selected(int cell) const {
  if (!hasSelection()) return false;
  return cell >= std::min(select_anchor_, select_end_) && cell <= std::max(select_anchor_, select_end_);
}

QString ScreenView::selectedText() const {
  if (!hasSelection()) return QString();
  const int first = std::min(select_anchor_, select_end_);
  const int last = std::max(select_anchor_, select_end_);
  QStringList rows;
  for (int r = first / kScreenColumns; r <= last / kScreenColumns; ++r) {
    const int from = std::max(first, r * kScreenColumns);
    const int to = std::min(last, r * kScreenColumns + kScreenColumns - 1);
    QString row;
    for (int cell = from; cell <= to; ++cell)
      row += QChar::fromLatin1(Shown(cell % kScreenColumns, cell / kScreenColumns));
    while (row.endsWith(QLatin1Char(' '))) row.chop(1);
    rows << row;
  }
  return rows.join(QLatin1Char('\n'));
}

void ScreenView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
  select_anchor_ = select_end_ = CellAt(event->position().toPoint());
  update();
}

void ScreenView::mouseMoveEvent(QMouseEvent* event) {
  if (!(event->buttons() & Qt::LeftButton) || select_anchor_ < 0) return;
  const int cell = CellAt(event->position().toPoint());
  if (cell == select_end_) return;
  select_end_ = cell;
  update();
}

void ScreenView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
  if (select_end_ == select_anchor_) select_anchor_ = select_end_ = -1;
  update();
}

void ScreenView::keyPressEvent(QKeyEvent* event) {
  event->accept();
  if (event->modifiers() == Qt::ShiftModifier &&
      (event->key() == Qt::Key_PageUp || event->key() == Qt::Key_PageDown)) {
    scrollBack(event->key() == Qt::Key_PageUp ? kScreenRows - 1 : -(kScreenRows - 1));
    return;
  }
  // With cells selected, Ctrl+C is the copy of a desktop tool; without, it stays the unit's key.
  if (hasSelection() && event->matches(QKeySequence::Copy)) {
    QGuiApplication::clipboard()->setText(selectedText());
    return;
  }
  // The accelerator goes to the window with the focus, and a screen has no command for it.
  if (IsAccelerator(event)) return;
  // Paste types the clipboard's text into the screen, line ends as Enter; what is not Latin-1 (and
  // so cannot be a key for the unit) is left out.
  if (event->matches(QKeySequence::Paste)) {
    if (!on_key_) return;
    const QPointer<ScreenView> self(this);
    QString text = QGuiApplication::clipboard()->text();
    text.replace(QLatin1String("\r\n"), QLatin1String("\r")).replace(QLatin1Char('\n'), QLatin1Char('\r'));
    for (const QChar ch : text) {
      if (ch.unicode() == 0 || ch.unicode() > 0xff) continue;
      on_key_(ch.unicode());
      if (self.isNull() || !isVisible()) return;
    }
    return;
  }
  int special = -1;
  switch (event->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
      special = 9;
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      special = 13;
      break;
    case Qt::Key_Backspace:
      special = 8;
      break;
    case Qt::Key_Escape:
      special = 27;
      break;
    default:
      break;
  }
  if (!on_key_) return;
  if (const int back = Back(); back > 0 && (special >= 0 || !event->text().isEmpty()))
    scrollBack(-back);  // typing shows the live screen
  if (special >= 0) {
    on_key_(special);
    return;
  }
  // The host may close this window from inside the callback; stop at once if it did.
  const QPointer<ScreenView> self(this);
  const QByteArray bytes = event->text().toLatin1();
  for (const char byte : bytes) {
    // A zero byte would end the text wherever the unit puts it; it carries no character.
    if (byte == 0) continue;
    on_key_(static_cast<unsigned char>(byte));
    if (self.isNull() || !isVisible()) return;
  }
}

void ScreenView::focusInEvent(QFocusEvent* event) {
  QWidget::focusInEvent(event);
  UpdateChanged();
}

void ScreenView::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  UpdateChanged();
}

void ScreenView::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  const QRect area = event->rect();
  painter.fillRect(area, kScreenBackground);
  painter.setFont(font_);
  painter.setPen(kScreenText);
  const ScreenBuffer* buffer = Buffer();
  const int first_row = std::clamp(area.top() / line_height_, 0, kScreenRows - 1);
  const int last_row = std::clamp(area.bottom() / line_height_, 0, kScreenRows - 1);
  painted_rows_ += last_row - first_row + 1;
  if (buffer != nullptr || Back() > 0) {
    for (int r = first_row; r <= last_row; ++r) {
      const int y = r * line_height_ + ascent_;
      int c = 0;
      while (c < kScreenColumns) {
        const char shown = Shown(c, r);
        const unsigned char ch = static_cast<unsigned char>(shown);
        if (Selected(r * kScreenColumns + c)) {
          // Selected cells inverted, as the caret is.
          painter.fillRect(c * cell_width_, r * line_height_, cell_width_, line_height_, kScreenText);
          painter.setPen(kScreenBackground);
          painter.drawText(c * cell_width_, y, QString::fromLatin1(&shown, 1));
          painter.setPen(kScreenText);
          ++c;
          continue;
        }
        if (ch == ' ') {
          ++c;
          continue;
        }
        // One cell at a time: a run drawn in one call would advance by the font's fractional widths
        // and drift off the grid (and off the caret) along a line.
        painter.drawText(c * cell_width_, y, QString::fromLatin1(&shown, 1));
        ++c;
      }
    }
  }
  const QRect caret = caretRect();
  if (!caret.isEmpty()) {
    // A solid block in the text colour with the character under it in the background colour, so the
    // character stays readable.
    painter.fillRect(caret, kScreenText);
    const QPoint cell = CursorCell();
    const char ch = buffer != nullptr ? buffer->cell(cell.x(), cell.y()) : ' ';
    painter.setPen(kScreenBackground);
    painter.drawText(caret.left(), caret.top() + ascent_, QString::fromLatin1(&ch, 1));
  }
}

void ScreenView::closeEvent(QCloseEvent* event) {
  event->accept();
  // Moved out first: the callback may lead the host to close this window again.
  std::function<void()> on_closed = std::move(on_closed_);
  on_closed_ = nullptr;
  if (on_closed) on_closed();
}

QMdiSubWindow* UnitWindowCreate(QMdiArea* area, const QIcon& small_icon, const QString& title,
                                const ScreenBuffer* const* buffer, ScreenView::KeyCallback on_key,
                                std::function<void()> on_closed) {
  auto* view = new ScreenView(buffer, std::move(on_key));
  view->setOnClosed(std::move(on_closed));
  const Qt::WindowFlags flags = Qt::SubWindow | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                                Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                                Qt::WindowCloseButtonHint;
  QMdiSubWindow* screen = area->addSubWindow(view, flags);
  screen->setAttribute(Qt::WA_DeleteOnClose);
  screen->setWindowTitle(title);
  screen->setWindowIcon(small_icon);
  screen->setFixedSize(screen->sizeHint());
  // Cascaded: each screen one caption lower and to the right of those already open, starting again at
  // the top left before one would leave the area.
  int open = 0;
  for (QMdiSubWindow* other : area->subWindowList())
    if (other != screen && qobject_cast<ScreenView*>(other->widget()) != nullptr && other->isVisible())
      ++open;
  const int step = std::max(screen->height() - view->height(), 20);
  const int room_x = std::max(area->viewport()->width() - screen->width(), 0) / step + 1;
  const int room_y = std::max(area->viewport()->height() - screen->height(), 0) / step + 1;
  const int place = open % std::max(std::min(room_x, room_y), 1);
  screen->move(place * step, place * step);
  screen->show();
  screen->raise();
  area->setActiveSubWindow(screen);
  view->setFocus(Qt::OtherFocusReason);
  return screen;
}

}  // namespace common::gui
