// A unit's screen: an 80 x 25 character display of a ScreenBuffer in a child window of the main window,
// with a block caret at the cursor while focused; typed characters go to the host, never into the buffer.
#pragma once

#include <QFont>
#include <QKeySequence>
#include <QList>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <functional>

#include "common/gui/screen_history.h"
#include "common/screen_buffer.h"

class QIcon;
class QMdiArea;
class QMdiSubWindow;

namespace common::gui {

// Paints *buffer cell by cell, text RGB(192, 192, 192) on black, in a fixed-pitch font. Every key the
// user presses while it has the focus is its own, also those that are shortcuts elsewhere and Tab.
class ScreenView : public QWidget {
  Q_OBJECT

 public:
  using KeyCallback = std::function<void(int character)>;

  // buffer (not owned) must outlive the view; *buffer may be null or be replaced by its owner at any
  // time, a null one drawing a blank screen. on_key is called synchronously with each typed character
  // (a byte value, Tab 9, Return/Enter 13, Backspace 8, Escape 27); it may close the view's window
  // (a close deletes it later) but must not delete the view itself.
  ScreenView(const common::ScreenBuffer* const* buffer, KeyCallback on_key, QWidget* parent = nullptr);

  // The measured screen font: one cell is cellWidth() x lineHeight() pixels.
  int cellWidth() const { return cell_width_; }
  int lineHeight() const { return line_height_; }
  // Exactly 80 x 25 cells; the view keeps this size.
  QSize sizeHint() const override;

  // Where the caret is drawn: the cell at the buffer's cursor while the view has the focus, else empty.
  QRect caretRect() const;

  // Repaints what changed before returning (the buffer has just changed).
  void repaintNow();

  // The buffer has changed: the rows that differ from what is on screen are repainted at the
  // display's pace, so a unit that prints thousands of lines costs a few paints a second.
  void bufferChanged();
  // Rows repainted since the view was made (what changed, not the whole screen every time).
  long paintedRows() const { return painted_rows_; }

  // Keys of the host's accelerator table: typed into the screen they are neither the host's command
  // nor a character for the unit. An entry with Alt and a printable character matches that typed
  // character with Alt down, whatever Shift it took; every other entry matches key and modifiers.
  void setAccelerators(QList<QKeySequence> keys) { accelerators_ = std::move(keys); }

  // Cells selected with the mouse, in reading order from the press to where the button went up; Ctrl+C
  // copies them (each row without its trailing blanks) and is then not a key for the unit. Without a
  // selection Ctrl+C is the unit's key. A click without a drag takes the selection away.
  bool hasSelection() const { return select_anchor_ >= 0 && select_end_ != select_anchor_; }
  QString selectedText() const;

  // The rows above the screen (not owned; null for none; it must outlive the view). The wheel and
  // Shift+Page Up / Page Down scroll back into them; a key typed for the unit shows the live screen
  // again. Scrolled back, the view stays on its lines while text arrives (until the history drops
  // them); at the bottom it follows the live screen.
  void setHistory(const ScreenHistory* history);
  int scrolledBack() const { return Back(); }
  void scrollBack(int rows);

  // Called once, when the view is closed (by its sub-window's close, from the user or the host).
  void setOnClosed(std::function<void()> on_closed) { on_closed_ = std::move(on_closed); }

 protected:
  bool event(QEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // The cell index (row * 80 + column) under a point of the view, kept inside the screen.
  int CellAt(const QPoint& p) const;
  bool Selected(int cell) const;
  // The character shown in a cell: the history's while scrolled back, else the buffer's.
  char Shown(int column, int row) const;
  int HistoryRows() const { return history_ != nullptr ? static_cast<int>(history_->rows().size()) : 0; }
  // Rows scrolled back into the history; 0: the live screen.
  int Back() const;
  // The buffer's cursor, kept inside the screen whatever the buffer holds.
  QPoint CursorCell() const;
  const common::ScreenBuffer* Buffer() const { return buffer_ != nullptr ? *buffer_ : nullptr; }
  bool IsAccelerator(const QKeyEvent* event) const;
  // Marks the rows (and the caret's old and new cells) that differ from the last painted image.
  void UpdateChanged();

  const common::ScreenBuffer* const* buffer_;
  KeyCallback on_key_;
  std::function<void()> on_closed_;
  QFont font_;
  int cell_width_ = 1;
  int line_height_ = 1;
  int ascent_ = 0;
  QList<QKeySequence> accelerators_;
  QTimer pace_;               // single shot: one frame's worth of changes go out together
  common::ScreenBuffer shown_{};  // what the last marked update put on screen
  bool shown_valid_ = false;  // false: everything is to be painted
  QRect shown_caret_;
  long painted_rows_ = 0;
  const ScreenHistory* history_ = nullptr;
  long long top_ = -1;      // the history row (numbered as ScreenHistory::added counts) at the top; -1: live
  int select_anchor_ = -1;  // cell index of the press; -1: none
  int select_end_ = -1;     // cell index the selection reaches (included)
};

// Opens a unit's screen in area, cascaded from the top left past the screens already open, on top: caption
// `title`, small_icon, a fixed size that holds exactly 80 x 25 cells, minimise and close buttons but no
// maximise and no resizing; shown and given the focus. on_closed is called once when the window is closed (by
// the user or by the host's close()), after which the sub-window deletes itself. Returns the sub-window,
// owned by area; its widget() is the ScreenView. REQUIRES: area != nullptr; buffer as for ScreenView.
QMdiSubWindow* UnitWindowCreate(QMdiArea* area, const QIcon& small_icon, const QString& title,
                                const common::ScreenBuffer* const* buffer, ScreenView::KeyCallback on_key,
                                std::function<void()> on_closed);

}  // namespace common::gui
