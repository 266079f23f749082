// A unit's screen window in a real MDI area: its size, caret, typed keys, repaint and close.
#include "common/gui/screen_window.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPointer>
#include <QTest>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/gui/gui_test_support.h"

using namespace common::gui;
using namespace common;

namespace {

const QColor kBlack(0, 0, 0);
const QColor kText(192, 192, 192);

// Lets the windows paint what they asked for and lets closed windows go.
void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

QRect Cell(const ScreenView* view, int column, int row) {
  return QRect(column * view->cellWidth(), row * view->lineHeight(), view->cellWidth(), view->lineHeight());
}

}  // namespace

class ScreenWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    buffer_ = ScreenBufferNew();
    current_ = buffer_.get();
    keys_.clear();
    closed_ = 0;
    host_ = new QMainWindow;
    area_ = new QMdiArea;
    host_->setCentralWidget(area_);
    host_->resize(900, 600);
    host_->show();
    host_->activateWindow();  // no window manager does it for us on a bare X server
    QVERIFY(QTest::qWaitForWindowActive(host_));
    screen_ = UnitWindowCreate(
        area_, QIcon(), QStringLiteral("unit1"), &current_, [this](int c) { keys_.push_back(c); },
        [this] { ++closed_; });
    view_ = qobject_cast<ScreenView*>(screen_->widget());
    QVERIFY(view_ != nullptr);
    Settle();
  }

  void cleanup() { delete host_; }

  void holdsExactlyEightyByTwentyFiveCells() {
    const QSize cells(80 * view_->cellWidth(), 25 * view_->lineHeight());
    QCOMPARE(view_->size(), cells);
    QCOMPARE(view_->sizeHint(), cells);
    QCOMPARE(screen_->contentsRect().size(), cells);
    QCOMPARE(screen_->pos(), QPoint(0, 0));
    QCOMPARE(screen_->windowTitle(), QStringLiteral("unit1"));
    // Minimise and close, no maximise, and a size the user cannot change.
    QVERIFY(screen_->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(screen_->windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(screen_->windowFlags() & Qt::WindowMaximizeButtonHint));
    QCOMPARE(screen_->minimumSize(), screen_->maximumSize());
    QVERIFY(view_->hasFocus());
  }

  void caretAtTheCursorOnlyWhileFocused() {
    ScreenBufferAppend(buffer_.get(), "abc\nde");
    view_->repaintNow();
    QCOMPARE(view_->caretRect(), Cell(view_, 2, 1));
    const int cell_pixels = view_->cellWidth() * view_->lineHeight();
    // A solid block: mostly the text colour, with the blank under it.
    QCOMPARE(InkIn(OnScreen(view_), Cell(view_, 2, 1), kText), 0);

    view_->clearFocus();
    Settle();
    QVERIFY(view_->caretRect().isEmpty());
    QCOMPARE(InkIn(OnScreen(view_), Cell(view_, 2, 1), kBlack), 0);

    view_->setFocus();
    Settle();
    QCOMPARE(view_->caretRect(), Cell(view_, 2, 1));
    QCOMPARE(InkIn(OnScreen(view_), Cell(view_, 2, 1), kBlack), cell_pixels);
  }

  void typedKeyGoesToTheHostOnly_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("character");
    QTest::newRow("letter") << int(Qt::Key_X) << "x" << int(Qt::NoModifier) << int('x');
    QTest::newRow("capital") << int(Qt::Key_A) << "A" << int(Qt::ShiftModifier) << int('A');
    QTest::newRow("control character") << int(Qt::Key_C) << "\x03" << int(Qt::ControlModifier) << 3;
    QTest::newRow("tab") << int(Qt::Key_Tab) << "\t" << int(Qt::NoModifier) << 9;
    QTest::newRow("backtab") << int(Qt::Key_Backtab) << "" << int(Qt::ShiftModifier) << 9;
    QTest::newRow("return") << int(Qt::Key_Return) << "\r" << int(Qt::NoModifier) << 13;
    QTest::newRow("enter") << int(Qt::Key_Enter) << "\r" << int(Qt::KeypadModifier) << 13;
    QTest::newRow("backspace") << int(Qt::Key_Backspace) << "\b" << int(Qt::NoModifier) << 8;
    QTest::newRow("escape") << int(Qt::Key_Escape) << "\x1b" << int(Qt::NoModifier) << 27;
  }

  // Also while the main window has a shortcut on the same key (the console's Tab selects the next unit).
  void typedKeyGoesToTheHostOnly() {
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, modifiers);
    QFETCH(int, character);
    auto* shortcut = new QAction(host_);
    shortcut->setShortcut(QKeySequence(key | modifiers));
    host_->addAction(shortcut);
    int shortcuts = 0;
    connect(shortcut, &QAction::triggered, this, [&] { ++shortcuts; });
    ScreenBufferAppend(buffer_.get(), "typed ");
    view_->repaintNow();
    const ScreenBuffer before = *buffer_;
    const QImage image = OnScreen(view_);

    QTest::sendKeyEvent(QTest::Click, view_, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
    Settle();

    QCOMPARE(keys_, std::vector<int>{character});
    QCOMPARE(shortcuts, 0);
    QVERIFY(std::memcmp(&before, buffer_.get(), sizeof before) == 0);
    QCOMPARE(OnScreen(view_), image);
    QVERIFY(view_->hasFocus());
  }

  void hostClosingInsideTheKeyCallbackStopsTheText() {
    int calls = 0;
    QPointer<QMdiSubWindow> screen = UnitWindowCreate(
        area_, QIcon(), QStringLiteral("unit2"), &current_,
        [&](int) {
          ++calls;
          screen->close();
        },
        [] {});
    Settle();
    QKeyEvent typed(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QStringLiteral("ab"));
    QCoreApplication::sendEvent(screen->widget(), &typed);
    QCOMPARE(calls, 1);
    Settle();
    QVERIFY(screen.isNull());
  }

  void drawsTheBufferItIsPointedAt() {
    view_->clearFocus();
    Settle();
    const QImage blank = OnScreen(view_);
    QCOMPARE(InkIn(blank, view_->rect(), kBlack), 0);

    ScreenBufferAppend(buffer_.get(), "Z");
    QCOMPARE(OnScreen(view_), blank);  // the host asks for the repaint
    view_->repaintNow();
    QVERIFY(InkIn(OnScreen(view_), Cell(view_, 0, 0), kBlack) > 0);

    // The owner may replace the buffer or have none: a blank screen then.
    auto other = ScreenBufferNew();
    ScreenBufferAppend(other.get(), "\n\nQ");
    current_ = other.get();
    view_->repaintNow();
    QImage shown = OnScreen(view_);
    QCOMPARE(InkIn(shown, Cell(view_, 0, 0), kBlack), 0);
    QVERIFY(InkIn(shown, Cell(view_, 0, 2), kBlack) > 0);
    current_ = nullptr;
    view_->repaintNow();
    QCOMPARE(OnScreen(view_), blank);
    current_ = buffer_.get();
  }

  void everyCellOfALineDrawsOnItsOwnCell() {
    // A line drawn as one run would advance by the font's fractional widths and drift off the grid:
    // the glyph of the last column would not look like the glyph of the first.
    view_->clearFocus();
    ScreenBufferAppend(buffer_.get(), std::string(80, 'H').c_str());
    view_->repaintNow();
    const QImage shown = OnScreen(view_);
    const QImage first = shown.copy(Cell(view_, 0, 0));
    for (int c : {1, 39, 78, 79}) QCOMPARE(shown.copy(Cell(view_, c, 0)), first);
  }

  // A flood of printed lines costs a few paints, and a change repaints only its rows.
  void changesArePaintedOncePerFrameAndOnlyWhereTheyAre() {
    view_->clearFocus();
    Settle();
    const long before = view_->paintedRows();
    for (int i = 0; i < 500; ++i) {
      ScreenBufferAppend(buffer_.get(), "a line of text\n");
      view_->bufferChanged();
    }
    QTRY_VERIFY_WITH_TIMEOUT(view_->paintedRows() > before, 2000);
    Settle();
    // Far below one screen per line (500 x 25 rows): the lines went out together.
    QVERIFY2(view_->paintedRows() - before <= 4 * kScreenRows,
             qPrintable(QString::number(view_->paintedRows() - before)));
    QVERIFY(InkIn(OnScreen(view_), Cell(view_, 0, kScreenRows - 2), kBlack) > 0);

    // One character on the last row: that row alone.
    const long one = view_->paintedRows();
    ScreenBufferAppend(buffer_.get(), "Z");
    view_->bufferChanged();
    QTRY_VERIFY_WITH_TIMEOUT(view_->paintedRows() > one, 2000);
    Settle();
    QCOMPARE(view_->paintedRows() - one, 1L);
    QVERIFY(InkIn(OnScreen(view_), Cell(view_, 0, kScreenRows - 1), kBlack) > 0);
  }

  // The host's accelerators typed into a screen are nobody's; the rest still reach the host.
  void acceleratorKeysAreNeitherCharactersNorShortcuts_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("modifiers");
    QTest::addColumn<int>("character");  // -1: nothing
    QTest::newRow("ctrl+m") << int(Qt::Key_M) << "\r" << int(Qt::ControlModifier) << -1;
    QTest::newRow("ctrl+s") << int(Qt::Key_S) << "\x13" << int(Qt::ControlModifier) << -1;
    QTest::newRow("tab") << int(Qt::Key_Tab) << "\t" << int(Qt::NoModifier) << -1;
    QTest::newRow("alt+?") << int(Qt::Key_Question) << "?" << int(Qt::AltModifier | Qt::ShiftModifier) << -1;
    QTest::newRow("return") << int(Qt::Key_Return) << "\r" << int(Qt::NoModifier) << 13;
    QTest::newRow("letter m") << int(Qt::Key_M) << "m" << int(Qt::NoModifier) << int('m');
    QTest::newRow("ctrl+c") << int(Qt::Key_C) << "\x03" << int(Qt::ControlModifier) << 3;
    QTest::newRow("backtab") << int(Qt::Key_Backtab) << "" << int(Qt::ShiftModifier) << 9;
  }

  void acceleratorKeysAreNeitherCharactersNorShortcuts() {
    QFETCH(int, key);
    QFETCH(QString, text);
    QFETCH(int, modifiers);
    QFETCH(int, character);
    view_->setAccelerators(
        {QKeySequence("Ctrl+M"), QKeySequence("Ctrl+S"), QKeySequence("Tab"), QKeySequence("Alt+?")});
    auto* shortcut = new QAction(host_);
    shortcut->setShortcut(QKeySequence(key | modifiers));
    host_->addAction(shortcut);
    int shortcuts = 0;
    connect(shortcut, &QAction::triggered, this, [&] { ++shortcuts; });
    QTest::sendKeyEvent(QTest::Click, view_, Qt::Key(key), text, Qt::KeyboardModifiers(modifiers));
    Settle();
    QCOMPARE(keys_, character < 0 ? std::vector<int>{} : std::vector<int>{character});
    QCOMPARE(shortcuts, 0);
  }

  void pasteTypesTheClipboardAsKeys() {
    QGuiApplication::clipboard()->setText(QString::fromUtf8("ab\nc\u20ac\r\nd"));
    QTest::keyClick(view_, Qt::Key_V, Qt::ControlModifier);
    Settle();
    // Line ends as Enter; a character no key can carry left out; no Ctrl+V itself.
    QCOMPARE(keys_, (std::vector<int>{'a', 'b', 13, 'c', 13, 'd'}));
  }

  void ctrlCCopiesASelectionAndIsOnlyTypedWithoutOne() {
    ScreenBufferAppend(buffer_.get(), "first line\nsecond line\nthird");
    view_->repaintNow();
    auto center = [&](int column, int row) { return Cell(view_, column, row).center(); };
    // From "line" on the first row to "sec" on the second, dragged backwards.
    QTest::mousePress(view_, Qt::LeftButton, {}, center(2, 1));
    QTest::mouseMove(view_, center(6, 0));
    QTest::mouseRelease(view_, Qt::LeftButton, {}, center(6, 0));
    QVERIFY(view_->hasSelection());
    QCOMPARE(view_->selectedText(), QString("line\nsec"));
    Settle();
    const QImage shown = OnScreen(view_);
    QCOMPARE(shown.pixelColor(Cell(view_, 6, 0).topLeft()), kText);  // inverted
    QCOMPARE(shown.pixelColor(Cell(view_, 5, 0).topLeft()), kBlack);

    QGuiApplication::clipboard()->clear();
    QTest::sendKeyEvent(QTest::Click, view_, Qt::Key_C, "\x03", Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("line\nsec"));
    QVERIFY(keys_.empty());  // the copy is no key for the unit

    // A click takes the selection away; Ctrl+C is the unit's again.
    QTest::mouseClick(view_, Qt::LeftButton, {}, center(0, 2));
    QVERIFY(!view_->hasSelection());
    QTest::sendKeyEvent(QTest::Click, view_, Qt::Key_C, "\x03", Qt::ControlModifier);
    QCOMPARE(keys_, std::vector<int>{3});
  }

  void scrollsBackIntoTheHistoryAndTypingComesBack() {
    ScreenHistory history;
    for (int i = 0; i < 40; ++i) {
      const std::string line = "row " + std::to_string(i) + "\n";
      ScreenBufferAppend(buffer_.get(), line.c_str());
      history.Appended(line.c_str(), *buffer_);
    }
    view_->setHistory(&history);
    QCOMPARE(int(history.rows().size()), 16);  // rows 0..15 went off the top
    QTest::keyClick(view_, Qt::Key_PageUp, Qt::ShiftModifier);
    QCOMPARE(view_->scrolledBack(), 16);  // a page, but no further than the history goes
    QVERIFY(keys_.empty());
    // The top row is the oldest kept one; a selection there copies history text.
    QTest::mousePress(view_, Qt::LeftButton, {}, Cell(view_, 0, 0).center());
    QTest::mouseMove(view_, Cell(view_, 4, 1).center());
    QTest::mouseRelease(view_, Qt::LeftButton, {}, Cell(view_, 4, 1).center());
    QCOMPARE(view_->selectedText(), QString("row 0\nrow 1"));
    QVERIFY(view_->caretRect().isEmpty());
    // A key for the unit goes to it and shows the live screen again.
    QTest::keyClick(view_, Qt::Key_X);
    QCOMPARE(keys_, std::vector<int>{'x'});
    QCOMPARE(view_->scrolledBack(), 0);
    QVERIFY(!view_->caretRect().isEmpty());
    view_->setHistory(nullptr);
  }

  // Scrolled back, text that arrives (and the history's dropping of its oldest rows) leaves the lines
  // on view where they are; at the bottom the view follows the live screen.
  void textArrivingLeavesAScrolledBackViewOnItsLines_data() {
    QTest::addColumn<int>("printed");
    QTest::addColumn<int>("back");
    QTest::newRow("history and live rows on view") << 40 << 5;
    QTest::newRow("history rows only") << 100 << 60;
    QTest::newRow("while the oldest rows go") << 1100 << 30;
    QTest::newRow("at the bottom") << 40 << 0;
  }
  void textArrivingLeavesAScrolledBackViewOnItsLines() {
    QFETCH(int, printed);
    QFETCH(int, back);
    ScreenHistory history;
    int next = 0;
    auto print = [&](int lines) {
      for (int end = next + lines; next < end; ++next) {
        const std::string line = "row " + std::to_string(next) + "\n";
        ScreenBufferAppend(buffer_.get(), line.c_str());
        view_->bufferChanged();  // as the console does it: the screen first, then the history
        history.Appended(line.c_str(), *buffer_);
      }
    };
    print(printed);
    view_->setHistory(&history);
    view_->scrollBack(back);
    QCOMPARE(view_->scrolledBack(), back);
    // The whole screen selected: its text is what is on view.
    QTest::mousePress(view_, Qt::LeftButton, {}, Cell(view_, 0, 0).center());
    QTest::mouseMove(view_, Cell(view_, 79, 24).center());
    QTest::mouseRelease(view_, Qt::LeftButton, {}, Cell(view_, 79, 24).center());
    const QString before = view_->selectedText();
    print(30);
    Settle();
    if (back > 0) {
      QCOMPARE(view_->selectedText(), before);
      QCOMPARE(view_->scrolledBack(), back + 30);
    } else {
      QCOMPARE(view_->scrolledBack(), 0);
      QVERIFY(view_->selectedText().startsWith(QString("row %1\n").arg(next - 24)));
    }
    view_->setHistory(nullptr);
  }

  void screensOpenCascaded() {
    QMdiSubWindow* second =
        UnitWindowCreate(area_, QIcon(), QStringLiteral("unit2"), &current_, nullptr, [] {});
    QMdiSubWindow* third =
        UnitWindowCreate(area_, QIcon(), QStringLiteral("unit3"), &current_, nullptr, [] {});
    Settle();
    QCOMPARE(screen_->pos(), QPoint(0, 0));
    QVERIFY(second->pos().x() > 0 && second->pos().y() > 0);
    QVERIFY(third->pos().x() > second->pos().x() && third->pos().y() > second->pos().y());
    // The caption of each stays visible below the one before.
    QVERIFY(second->pos().y() >= screen_->height() - view_->height());
  }

  void closingCallsOnClosedOnce() {
    QPointer<QMdiSubWindow> screen = screen_;
    QVERIFY(screen->close());
    QCOMPARE(closed_, 1);
    Settle();
    QVERIFY(screen.isNull());
    QCOMPARE(closed_, 1);
    QVERIFY(area_->subWindowList().isEmpty());
  }

 private:
  std::unique_ptr<ScreenBuffer> buffer_;
  const ScreenBuffer* current_ = nullptr;
  std::vector<int> keys_;
  int closed_ = 0;
  QMainWindow* host_ = nullptr;
  QMdiArea* area_ = nullptr;
  QMdiSubWindow* screen_ = nullptr;
  ScreenView* view_ = nullptr;
};

int RunScreenWindowTests(int argc, char** argv) {
  ScreenWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "screen_window_test.moc"
