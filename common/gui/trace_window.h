// The trace window: the log of the GUI programs shown in a child window of the main window, following
// the newest line.
#pragma once

#include <QColor>
#include <QFont>
#include <QWidget>

#include "common/gui/trace_scroll_state.h"

class QIcon;
class QMdiArea;
class QMdiSubWindow;
class QScrollBar;

namespace common::gui {

// The window's content: the log's lines drawn on `background`, a vertical scroll bar at the right.
// While it exists it is the listener of TraceLogInstance(), so every TraceLog scrolls and draws it
// before TraceLog returns. One at a time per process: destroying it leaves the log without a listener.
// It refuses to be closed; the host hides it instead.
class TraceWindow : public QWidget {
  Q_OBJECT

 public:
  explicit TraceWindow(QColor background, QWidget* parent = nullptr);
  ~TraceWindow() override;

  int topLine() const { return state_.top; }
  int visibleLines() const { return state_.visible; }
  int scrollMaximum() const { return state_.maximum; }
  int lineHeight() const { return state_.line_height; }
  // The font's average character width, also the left margin of every line.
  int charWidth() const { return char_width_; }
  // Owned by this window.
  QScrollBar* scrollBar() const { return scroll_bar_; }

  // A request as the scroll bar makes it: action is a QAbstractSlider::SliderAction (single and page
  // steps, to minimum/maximum, SliderMove with thumb as the position; others do nothing).
  void scrollRequest(int action, int thumb = 0);

  // Whole lines selected with the mouse (press, drag); Ctrl+C or the context menu's Copy puts them on
  // the clipboard, one per line. Empty when nothing is selected.
  QString selectedText() const;
  void selectAll();
  void copy() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

 private:
  int LineAt(int y) const;
  bool HasSelection() const { return select_anchor_ >= 0; }
  void LineAppended();
  void SizeChanged();
  void ScrollText(int lines);
  void ShowScrollPosition();
  QRect TextArea() const;

  QColor background_;
  QFont font_;
  int char_width_ = 1;
  int ascent_ = 0;
  int sized_height_ = -1;  // the height the state was last sized for
  int last_count_ = 0;     // the log's count at the previous line, to tell a dropped line
  TraceScrollState state_;
  QScrollBar* scroll_bar_ = nullptr;
  int select_anchor_ = -1;  // the line the press was on; -1: no selection
  int select_end_ = -1;     // the line the drag is on
};

// Creates the trace window in area: captioned "Trace Window" with small_icon, at the right edge of the
// area's viewport (x = width - 404, y = 0, 400 wide, height - 4 high), with title bar and minimise and
// maximise buttons but no close button; shown when `shown`. Lines logged before it exists appear in it.
// Returns the sub-window, owned by area; its widget() is the TraceWindow. REQUIRES: area != nullptr.
QMdiSubWindow* TraceWindowCreate(QMdiArea* area, const QIcon& small_icon, QColor background, bool shown);

// Places the trace window by its rule: 400 pixels wide at the right edge of the area, the area's full
// height less 4. The window's owner calls it at every resize of the area.
void TraceWindowPlace(QMdiSubWindow* trace);

// Shows the trace window when visible, else hides it; logging and the scroll state go on while hidden.
// A null trace does nothing.
void TraceWindowShow(QMdiSubWindow* trace, bool visible);

}  // namespace common::gui
