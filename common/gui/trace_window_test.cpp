// The trace window over a real log and a real MDI area: placement, scrolling, following the newest line.
#include "common/gui/trace_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTest>
#include <string>

#include "common/gui/gui_test_support.h"
#include "common/trace_log.h"

using namespace common::gui;
using namespace common;

namespace {

const QColor kBackground(127, 200, 255);

// Lets the window paint and flush what it has asked for.
void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

QRect Row(const TraceWindow* view, int row) {
  return QRect(0, row * view->lineHeight(), view->width() - view->scrollBar()->width(), view->lineHeight());
}

// Ink in a row from 100 pixels on: only a long line reaches there.
int LongInk(const QImage& image, const TraceWindow* view, int row) {
  return InkIn(image, Row(view, row).adjusted(100, 0, 0, 0), kBackground);
}

}  // namespace

class TraceWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    host_ = new QMainWindow;
    area_ = new QMdiArea;
    host_->setCentralWidget(area_);
    host_->resize(900, 600);
    host_->show();
    QVERIFY(QTest::qWaitForWindowExposed(host_));
  }

  void cleanup() {
    delete host_;
    host_ = nullptr;
    // The log outlives its window: storing a line afterwards must not reach the destroyed window.
    TraceLog("after the window");
  }

  void createdAtTheRightEdgeWithTheEarlierLines() {
    QCOMPARE(TraceLogInstance().count(), 0);
    TraceLog("first");
    TraceLog("second %d", 2);
    TraceLog("third");
    QMdiSubWindow* trace = TraceWindowCreate(area_, QIcon(), kBackground, true);
    auto* view = qobject_cast<TraceWindow*>(trace->widget());
    QVERIFY(view != nullptr);
    QCOMPARE(trace->windowTitle(), QStringLiteral("Trace Window"));
    const QSize client = area_->viewport()->size();
    QCOMPARE(trace->geometry(), QRect(client.width() - 404, 0, 400, client.height() - 4));
    // No close button and no close by any other way; minimise and maximise stay.
    QVERIFY(!(trace->windowFlags() & (Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint)));
    QVERIFY(trace->windowFlags() & Qt::WindowMinimizeButtonHint);
    QVERIFY(trace->windowFlags() & Qt::WindowMaximizeButtonHint);
    QVERIFY(!trace->close());
    QVERIFY(trace->isVisible());

    Settle();
    QCOMPARE(view->visibleLines(), view->height() / view->lineHeight());
    QCOMPARE(view->topLine(), 0);
    QCOMPARE(view->scrollMaximum(), 1);
    const QImage shown = OnScreen(view);
    for (int row = 0; row < 3; ++row) QVERIFY2(InkIn(shown, Row(view, row), kBackground) > 0, "line missing");
    QCOMPARE(InkIn(shown, Row(view, 3), kBackground), 0);
  }

  void scrollRequestsDoNothingWhileAllLinesFit() {
    QMdiSubWindow* trace = TraceWindowCreate(area_, QIcon(), kBackground, true);
    auto* view = qobject_cast<TraceWindow*>(trace->widget());
    Settle();
    QVERIFY(TraceLogInstance().count() < view->visibleLines());
    const QImage before = OnScreen(view);
    QScrollBar* bar = view->scrollBar();
    for (auto action : {QAbstractSlider::SliderSingleStepAdd, QAbstractSlider::SliderPageStepAdd,
                        QAbstractSlider::SliderToMaximum, QAbstractSlider::SliderSingleStepSub}) {
      bar->triggerAction(action);
      view->scrollRequest(QAbstractSlider::SliderMove, 1);
      QCOMPARE(view->topLine(), 0);
      QCOMPARE(bar->minimum(), 0);
      QCOMPARE(bar->maximum(), 1);
      QCOMPARE(bar->value(), 0);
    }
    Settle();
    QCOMPARE(OnScreen(view), before);
  }

  // Each step checks the pixels the window scrolled and drew itself against a full repaint.
  void followsTheNewestLineAlsoAfterScrollingUp() {
    QMdiSubWindow* trace = TraceWindowCreate(area_, QIcon(), kBackground, true);
    auto* view = qobject_cast<TraceWindow*>(trace->widget());
    Settle();
    const int visible = view->visibleLines();
    QVERIFY(visible > 5 && visible + 10 < kTraceLines);
    const std::string long_line(70, 'W');
    auto last_row_is_the_long_line = [&](bool row_above_short) {
      const QImage shown = OnScreen(view);
      QCOMPARE(shown, Painted(view));
      QVERIFY(LongInk(shown, view, visible - 1) > 0);
      if (row_above_short) QCOMPARE(LongInk(shown, view, visible - 2), 0);
    };

    while (TraceLogInstance().count() < visible + 5) {
      TraceLog("x");
      Settle();
    }
    TraceLog("%s", long_line.c_str());
    Settle();
    int count = TraceLogInstance().count();
    QCOMPARE(view->scrollMaximum(), count - visible);
    QCOMPARE(view->topLine(), count - visible);
    QCOMPARE(view->scrollBar()->value(), view->topLine());
    last_row_is_the_long_line(true);

    view->scrollBar()->triggerAction(QAbstractSlider::SliderPageStepSub);
    QCOMPARE(view->topLine(), std::max(count - 2 * visible, 0));
    Settle();
    QCOMPARE(OnScreen(view), Painted(view));
    TraceLog("%s", long_line.c_str());
    Settle();
    count = TraceLogInstance().count();
    QCOMPARE(view->topLine(), count - visible);
    last_row_is_the_long_line(false);

    // Into the full log, where every line drops the oldest; once more after scrolling up.
    while (TraceLogInstance().count() < kTraceLines) {
      TraceLog("y");
      Settle();
    }
    for (int i = 0; i < 3; ++i) {
      if (i == 1) view->scrollRequest(QAbstractSlider::SliderSingleStepSub);
      TraceLog("%s", long_line.c_str());
      Settle();
      QCOMPARE(TraceLogInstance().count(), kTraceLines);
      QCOMPARE(view->topLine(), kTraceLines - visible);
      last_row_is_the_long_line(false);
    }
  }

  void keepsFollowingWhileHidden() {
    QMdiSubWindow* trace = TraceWindowCreate(area_, QIcon(), kBackground, true);
    auto* view = qobject_cast<TraceWindow*>(trace->widget());
    Settle();
    view->scrollRequest(QAbstractSlider::SliderToMinimum);
    TraceWindowShow(trace, false);
    QVERIFY(!trace->isVisible());
    TraceLog("%s", std::string(70, 'W').c_str());
    TraceWindowShow(trace, true);
    Settle();
    QCOMPARE(view->topLine(), view->scrollMaximum());
    const QImage shown = OnScreen(view);
    QCOMPARE(shown, Painted(view));
    QVERIFY(LongInk(shown, view, view->visibleLines() - 1) > 0);
  }

  void smallerThanOneLineShowsNoLines() {
    TraceWindow view(kBackground);
    view.resize(300, view.lineHeight() - 1);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QCOMPARE(view.visibleLines(), 0);
    QCOMPARE(view.scrollMaximum(), std::max(TraceLogInstance().count(), 1));
    TraceLog("one more");
    QCOMPARE(view.topLine(), view.scrollMaximum());
  }

  void dragSelectsWholeLinesThatCtrlCCopies() {
    TraceLog("copy one");
    TraceLog("copy two");
    TraceLog("copy three");
    QMdiSubWindow* trace = TraceWindowCreate(area_, QIcon(), kBackground, true);
    auto* view = qobject_cast<TraceWindow*>(trace->widget());
    Settle();
    view->scrollRequest(QAbstractSlider::SliderToMaximum);  // the earlier tests' lines fill the log
    const int last = TraceLogInstance().count() - 1;
    auto y_of = [&](int line) {
      return (line - view->topLine()) * view->lineHeight() + view->lineHeight() / 2;
    };
    QVERIFY(view->selectedText().isEmpty());
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(30, y_of(last)));
    QTest::mouseMove(view, QPoint(40, y_of(last - 1)));
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(40, y_of(last - 1)));
    QCOMPARE(view->selectedText(), QString("copy two\ncopy three"));
    QGuiApplication::clipboard()->clear();
    QTest::keyClick(view, Qt::Key_C, Qt::ControlModifier);
    QCOMPARE(QGuiApplication::clipboard()->text(), QString("copy two\ncopy three"));
    // A click on one line selects just that one.
    QTest::mouseClick(view, Qt::LeftButton, {}, QPoint(30, y_of(last - 2)));
    QCOMPARE(view->selectedText(), QString("copy one"));
  }

 private:
  QMainWindow* host_ = nullptr;
  QMdiArea* area_ = nullptr;
};

int RunTraceWindowTests(int argc, char** argv) {
  TraceWindowTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "trace_window_test.moc"
