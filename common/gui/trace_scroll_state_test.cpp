// The trace window's scroll and follow rules, without a window.
#include "common/gui/trace_scroll_state.h"

#include <QTest>

#include "common/gui/gui_test_support.h"

using namespace common::gui;

Q_DECLARE_METATYPE(TraceScrollRequest)

namespace {

// 30 lines in a text area of 10 whole lines (plus a few pixels), scrolled to line 5 of 0..20.
TraceScrollState Scrolled(int top) {
  TraceScrollState s;
  s.line_height = 14;
  s.OnSize(10 * 14 + 5, 30);
  s.top = top;
  return s;
}

}  // namespace

class TraceScrollStateTest : public QObject {
  Q_OBJECT

 private slots:
  void sizeSetsVisibleLinesAndRange() {
    TraceScrollState s = Scrolled(0);
    QCOMPARE(s.visible, 10);
    QCOMPARE(s.maximum, 20);
    // Shrinking keeps the top; growing past the end pulls it back within the range.
    s.top = 20;
    s.OnSize(5 * 14, 30);
    QCOMPARE(s.maximum, 25);
    QCOMPARE(s.top, 20);
    s.OnSize(15 * 14, 30);
    QCOMPARE(s.maximum, 15);
    QCOMPARE(s.top, 15);
    // A minimised window (zero height) changes nothing.
    s.OnSize(0, 30);
    QCOMPARE(s.visible, 15);
  }

  void windowGrownUntilAllFitShowsLineZero() {
    TraceScrollState s = Scrolled(20);
    s.OnSize(40 * 14, 30);
    QCOMPARE(s.top, 0);
    QCOMPARE(s.maximum, 1);
  }

  void windowBelowOneLineHasNoVisibleLines() {
    TraceScrollState s;
    s.line_height = 14;
    s.OnSize(13, 30);
    QCOMPARE(s.visible, 0);
    QCOMPARE(s.maximum, 30);
    s.OnSize(13, 0);
    QCOMPARE(s.maximum, 1);
  }

  void scrollRequest_data() {
    QTest::addColumn<TraceScrollRequest>("request");
    QTest::addColumn<int>("thumb");
    QTest::addColumn<int>("top");
    QTest::newRow("line up") << TraceScrollRequest::kLineUp << 0 << 4;
    QTest::newRow("line down") << TraceScrollRequest::kLineDown << 0 << 6;
    QTest::newRow("page up stops at 0") << TraceScrollRequest::kPageUp << 0 << 0;
    QTest::newRow("page down") << TraceScrollRequest::kPageDown << 0 << 15;
    QTest::newRow("thumb") << TraceScrollRequest::kThumb << 12 << 12;
    QTest::newRow("thumb past the end") << TraceScrollRequest::kThumb << 30 << 20;
    QTest::newRow("thumb before the start") << TraceScrollRequest::kThumb << -3 << 0;
    QTest::newRow("top") << TraceScrollRequest::kTop << 0 << 0;
    QTest::newRow("bottom") << TraceScrollRequest::kBottom << 0 << 20;
    QTest::newRow("other") << TraceScrollRequest::kOther << 9 << 5;
  }

  void scrollRequest() {
    QFETCH(TraceScrollRequest, request);
    QFETCH(int, thumb);
    QFETCH(int, top);
    TraceScrollState s = Scrolled(5);
    QCOMPARE(s.OnScroll(request, thumb, 30), top - 5);
    QCOMPARE(s.top, top);
  }

  void scrollRefusedWhileAllLinesFit() {
    TraceScrollState s;
    s.line_height = 14;
    s.OnSize(10 * 14, 10);
    for (auto request : {TraceScrollRequest::kLineDown, TraceScrollRequest::kPageDown,
                         TraceScrollRequest::kBottom, TraceScrollRequest::kThumb}) {
      QCOMPARE(s.OnScroll(request, 1, 10), 0);
      QCOMPARE(s.top, 0);
      QCOMPARE(s.maximum, 1);
    }
  }

  void appendedLineFollowsTheEnd() {
    // Still fitting: nothing moves, the new line is drawn in its row.
    TraceScrollState fits;
    fits.line_height = 14;
    fits.OnSize(10 * 14, 9);
    TraceFollow f = fits.OnLineAppended(10, false);
    QCOMPARE(f.scroll_lines, 0);
    QVERIFY(f.draw_newest);
    QCOMPARE(fits.top, 0);

    // One past fitting: the view moves one line so the newest is the last whole row.
    f = fits.OnLineAppended(11, false);
    QCOMPARE(f.scroll_lines, 1);
    QCOMPARE(fits.top, 1);
    QVERIFY(f.draw_newest);

    // Scrolled up: the next line brings the view back to the end in one jump.
    TraceScrollState up = Scrolled(5);
    f = up.OnLineAppended(31, false);
    QCOMPARE(up.top, 21);
    QCOMPARE(up.maximum, 21);
    QCOMPARE(f.scroll_lines, 16);
    QVERIFY(f.draw_newest);
  }

  void droppedLineShiftsTheRowsOnceMore() {
    // At the end of a full log the top stays, but every row now shows the next line.
    TraceScrollState end;
    end.line_height = 14;
    end.OnSize(10 * 14, 100);
    end.top = 90;
    TraceFollow f = end.OnLineAppended(100, true);
    QCOMPARE(end.top, 90);
    QCOMPARE(f.scroll_lines, 1);
    // Scrolled up in a full log: the jump plus the shift.
    TraceScrollState up = end;
    up.top = 80;
    f = up.OnLineAppended(100, true);
    QCOMPARE(up.top, 90);
    QCOMPARE(f.scroll_lines, 11);
  }

  void paintCoversTheRowsAsked() {
    TraceScrollState s = Scrolled(5);
    TraceLineRange r = s.LinesToPaint(30, 0, 10 * 14 + 5);
    QCOMPARE(r.first, 5);
    QCOMPARE(r.last, 15);  // the part row at the bottom too
    r = s.LinesToPaint(30, 14, 28);
    QCOMPARE(r.first, 6);
    QCOMPARE(r.last, 6);
    r = s.LinesToPaint(8, 0, 10 * 14);
    QCOMPARE(r.first, 5);
    QCOMPARE(r.last, 7);  // nothing past the last line
  }
};

int RunTraceScrollStateTests(int argc, char** argv) {
  TraceScrollStateTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "trace_scroll_state_test.moc"
