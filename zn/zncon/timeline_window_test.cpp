// The timeline window on a scripted run (the record driven with a clock of the test's own): its rows
// and bars, the colours a grab shows, the hover texts, zoom, following the present and repainting
// only when something moved, a click selecting the unit, hiding, and the export; and once with real
// servers, a unit's report reaching the open window.
#include "zn/zncon/timeline_window.h"

#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QHelpEvent>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QScrollBar>
#include <QTest>
#include <QToolTip>
#include <QWheelEvent>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>

#include "common/fixed_text.h"
#include "common/gui/gui_test_support.h"
#include "testkit/trace_check.h"
#include "zn/core/commands.h"
#include "zn/core/zncore_testing.h"
#include "zn/zncon/console_app.h"
#include "zn/zncon/console_servers_testing.h"
#include "zn/zncon/menu_table.h"

using namespace common::gui;
using namespace common;
using namespace zn::core;
using namespace zn::zncon;

namespace {

// The colour most pixels inside r have.
QColor Dominant(const QImage& image, const QRect& r) {
  std::map<QRgb, int> counts;
  const QRect area = r & image.rect();
  for (int y = area.top(); y <= area.bottom(); ++y)
    for (int x = area.left(); x <= area.right(); ++x) ++counts[image.pixel(x, y)];
  QRgb best = 0;
  int most = -1;
  for (const auto& [rgb, n] : counts)
    if (n > most) most = n, best = rgb;
  return QColor(best);
}

QColor ColorOf(TimelineRgb c) {
  return QColor(c.r, c.g, c.b);
}

// Counts the paints a widget gets.
class PaintCounter : public QObject {
 public:
  explicit PaintCounter(QWidget* w) { w->installEventFilter(this); }
  int paints = 0;

 protected:
  bool eventFilter(QObject*, QEvent* e) override {
    if (e->type() == QEvent::Paint) ++paints;
    return false;
  }
};

void Wheel(QWidget* w, QPoint at, int notches, Qt::KeyboardModifiers modifiers) {
  QWheelEvent wheel(at, w->mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton, modifiers,
                    Qt::NoScrollPhase, false);
  QCoreApplication::sendEvent(w, &wheel);
}

}  // namespace

class TimelineWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    char pattern[] = "/tmp/zenthra-timeline-XXXXXX";
    QVERIFY(mkdtemp(pattern) != nullptr);
    dir_ = pattern;
    const std::string path = dir_ + "/tl.txt";
    std::ofstream(path) << "tl 0 0 0 localhost 1 guest 00 \"\"\n"
                        << "alpha 1 100 100 localhost 1 guest 00 \"\"\n"
                        << "beta 2 200 100 localhost 1 guest 00 \"\"\n"
                        << "gamma 3 300 100 localhost 1 guest 00 \"\"\n";
    app_ = std::make_unique<ConsoleApp>();
    app_->Start(path);
    QVERIFY(QTest::qWaitForWindowExposed(&app_->window()));
    Console& c = app_->console();
    now_ = 0;
    c.timeline.SetClock([this] { return now_; });
    c.timeline.Begin(c.project);
    // alpha starts, runs, waits for a packet, runs, meets a barrier and completes; beta pauses and
    // waits for input; gamma is stopped. The console told alpha to run on at 500 ms; it ended with 3.
    const struct {
      int ms, unit, state;
    } script[] = {
        {0, 0, UNIT_GHOST},     {0, 1, UNIT_GHOST},           {0, 2, UNIT_GHOST},
        {100, 0, UNIT_STARTED}, {150, 1, UNIT_START_PENDING}, {200, 0, UNIT_RUNNING},
        {250, 1, UNIT_RUNNING}, {300, 2, UNIT_STOPPED},       {400, 0, UNIT_RECV_BLOCK},
        {450, 1, UNIT_PAUSED},  {500, 0, UNIT_RUNNING},       {600, 1, UNIT_SCANF},
        {700, 0, UNIT_BARRIER}, {800, 0, UNIT_COMPLETED},
    };
    for (const auto& step : script) {
      now_ = step.ms * 1000;
      c.timeline.StateReported(step.unit, FieldText(c.project.units[step.unit].name), step.state);
      if (step.ms == 500 && step.unit == 0) c.timeline.Mark(0, TimelineMarkKind::kRun);
    }
    now_ = 850000;
    c.timeline.Ended(0, 3);
    now_ = 1000000;
    app_->window().Command(IDM_VIEW_TIMELINE);
    QVERIFY(window() != nullptr && window()->isVisible());
    view()->setFocus();
    QTest::keyClick(view(), Qt::Key_0);  // the whole second in the chart
    view()->Tick();
    QCoreApplication::processEvents();
  }
  void cleanup() {
    app_.reset();
    std::filesystem::remove_all(dir_);
  }

  void rowsAndBarsShowEveryStateInItsColourAndPlace() {
    TimelineView* v = view();
    QCOMPARE(v->rowCount(), 3);
    const QImage image = Painted(v);
    const TimelineGeometry& g = v->geometry();
    const Timeline& record = app_->console().timeline;
    for (int row = 0; row < 3; ++row) {
      // The name is written in its row.
      QVERIFY(InkIn(image, QRect(0, v->RowRect(row).top(), g.names_width - 2, TimelineGeometry::kRowHeight),
                    Qt::white) > 20);
      const TimelineUnit* unit = record.Unit(row);
      QVERIFY(unit != nullptr);
      int drawn = 0;
      for (int i = 0; i < static_cast<int>(unit->intervals.size()); ++i) {
        const TimelineInterval& iv = unit->intervals[static_cast<size_t>(i)];
        const QRect bar = v->BarRect(row, i);
        const double expected = (iv.EndOr(1000000) - iv.begin_us) / v->scale().us_per_px();
        if (expected < 1) continue;  // the moment of registration
        QVERIFY2(std::abs(bar.width() - expected) <= 1.5,
                 qPrintable(QString("row %1 interval %2: %3 px").arg(row).arg(i).arg(bar.width())));
        QCOMPARE(bar.left(), g.ChartLeft() + static_cast<int>(std::lround(v->scale().XOf(iv.begin_us))));
        const TimelineLook look = TimelineStateLook(iv.state);
        QCOMPARE(Dominant(image, bar), ColorOf(look.fill));
        ++drawn;
      }
      QCOMPARE(drawn, row == 0 ? 7 : row == 1 ? 5 : 2);
    }
    // The console's act is a mark at its time, over the bar.
    const QRect alpha = v->RowRect(0);
    const int act_x = g.ChartLeft() + static_cast<int>(std::lround(v->scale().XOf(500000)));
    QCOMPARE(image.pixelColor(act_x, alpha.top() + 1), QColor(Qt::black));
    QCOMPARE(image.pixelColor(act_x + 12, alpha.top() + TimelineGeometry::kBarInset),
             ColorOf(TimelineStateLook(UNIT_RUNNING).fill));
  }

  void hoverTellsTheUnitStateStartAndDuration() {
    TimelineView* v = view();
    const struct {
      QPoint at;
      QString text;
    } cases[] = {
        {v->BarRect(0, IntervalOf(0, UNIT_RECV_BLOCK)).center(),
         "alpha\nRECV BLOCK\nstart 0.400 s\nduration 100 ms"},
        {v->BarRect(1, IntervalOf(1, UNIT_SCANF)).center(),
         "beta\nSCANF\nstart 0.600 s\nduration 400 ms so far"},
        {QPoint(v->geometry().ChartLeft() + static_cast<int>(std::lround(v->scale().XOf(500000))),
                v->RowRect(0).center().y()),
         "alpha\nconsole: run\nat 0.500 s"},
        {QPoint(v->geometry().ChartLeft() + static_cast<int>(std::lround(v->scale().XOf(850000))),
                v->RowRect(0).center().y()),
         "alpha\nexit code 3\nat 0.850 s"},
    };
    for (const auto& c : cases) {
      QHelpEvent over(QEvent::ToolTip, c.at, v->mapToGlobal(c.at));
      QCoreApplication::sendEvent(v, &over);
      QTRY_COMPARE(QToolTip::text(), c.text);
    }
    // Over the names, nothing to tell.
    const QPoint name(5, v->RowRect(1).center().y());
    QHelpEvent over(QEvent::ToolTip, name, v->mapToGlobal(name));
    QCoreApplication::sendEvent(v, &over);
    QTRY_VERIFY(!QToolTip::isVisible());
  }

  void zoomsWithKeysAndCtrlWheelAndFits() {
    TimelineView* v = view();
    const int recv = IntervalOf(0, UNIT_RECV_BLOCK);
    const int barrier = IntervalOf(0, UNIT_BARRIER);  // in the half of the run a zoom at the present keeps
    const double fitted = v->scale().us_per_px();
    const int width = v->BarRect(0, barrier).width();
    QTest::keyClick(v, Qt::Key_Plus);
    QCOMPARE(v->scale().us_per_px(), fitted / 2);
    QVERIFY(v->scale().following());
    QVERIFY(std::abs(v->BarRect(0, barrier).width() - 2 * width) <= 2);
    QTest::keyClick(v, Qt::Key_Minus);
    QTest::keyClick(v, Qt::Key_Minus);
    QCOMPARE(v->scale().us_per_px(), fitted * 2);

    // Ctrl+wheel at the pointer: two notches double, and the time under the pointer stays put.
    QTest::keyClick(v, Qt::Key_0);
    const QPoint at = v->BarRect(0, recv).center();
    const double under = v->scale().TimeAt(at.x() - v->geometry().ChartLeft());
    Wheel(v, at, 2, Qt::ControlModifier);
    QCOMPARE(v->scale().us_per_px(), fitted / 2);
    QVERIFY(std::abs(v->scale().TimeAt(at.x() - v->geometry().ChartLeft()) - under) < 1);
    QVERIFY(!v->scale().following());  // zoomed into the past
    // A plain wheel does not zoom.
    Wheel(v, at, 1, Qt::NoModifier);
    QCOMPARE(v->scale().us_per_px(), fitted / 2);

    // 0 fits the whole run again and follows.
    QTest::keyClick(v, Qt::Key_0);
    QCOMPARE(v->scale().us_per_px(), fitted);
    QVERIFY(v->scale().following());
    QCOMPARE(v->BarRect(0, IntervalOf(0, UNIT_GHOST)).left(), v->geometry().ChartLeft());
  }

  void followsThePresentUntilScrolledBackAndPaintsOnlyWhatMoved() {
    TimelineView* v = view();
    Console& c = app_->console();
    QTest::keyClick(v, Qt::Key_Plus);  // the run is longer than the chart from here on
    QTest::qWait(50);
    PaintCounter counter(v);
    // The clock stands still and nothing is reported: frames pass without a paint.
    QTest::qWait(150);
    QCOMPARE(counter.paints, 0);
    // A burst of reports between two frames is one paint.
    for (int i = 0; i < 20; ++i)
      c.timeline.StateReported(2, "gamma", i % 2 == 0 ? UNIT_RUNNING : UNIT_STOPPED);
    QTRY_COMPARE(counter.paints, 1);
    QTest::qWait(100);
    QCOMPARE(counter.paints, 1);

    // The run goes on: the present keeps its place at the right, the past moves left.
    QVERIFY(v->scale().following());
    const double left = v->scale().left_us();
    now_ = 3000000;
    QTRY_COMPARE(v->scale().present(), int64_t(3000000));
    QCOMPARE(v->scale().XOf(now_), double(v->scale().width() - TimelineScale::kPresentMargin));
    QCOMPARE(v->scale().left_us(), left + 2000000);
    const QRect open = v->BarRect(1, IntervalOf(1, UNIT_SCANF));
    QCOMPARE(open.right() + 1,
             v->geometry().ChartLeft() + static_cast<int>(std::lround(v->scale().XOf(now_))));

    // Scrolled back, the view stays while the run goes on; End follows again.
    QTest::keyClick(v, Qt::Key_Left);
    QVERIFY(!v->scale().following());
    const QRect recv = v->BarRect(0, IntervalOf(0, UNIT_RECV_BLOCK));
    now_ = 4000000;
    QTRY_COMPARE(v->scale().present(), int64_t(4000000));
    QCOMPARE(v->BarRect(0, IntervalOf(0, UNIT_RECV_BLOCK)), recv);
    QTest::keyClick(v, Qt::Key_End);
    QVERIFY(v->scale().following());
    QCOMPARE(v->timeScrollBar()->value(), v->timeScrollBar()->maximum());
  }

  void clickingARowSelectsItsUnitOnTheMap() {
    TimelineView* v = view();
    Console& c = app_->console();
    QTest::mouseClick(v, Qt::LeftButton, {}, v->RowRect(1).center());
    QCOMPARE(c.selected_unit, 1);
    QCOMPARE(c.project.units[1].highlighted, 1);
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(10, v->RowRect(2).center().y()));  // on the name
    QCOMPARE(c.selected_unit, 2);
    QCOMPARE(c.project.units[1].highlighted, 0);
    // The selected row is shaded.
    QTRY_COMPARE(Painted(v).pixelColor(v->geometry().names_width - 3, v->RowRect(2).top() + 1),
                 QColor(220, 235, 250));
    // Below the rows nothing is chosen.
    QTest::mouseClick(v, Qt::LeftButton, {}, QPoint(v->width() / 2, v->height() - 3));
    QCOMPARE(c.selected_unit, 2);
  }

  void withMoreUnitsThanRowsTheRowsScrollAndAClickStillPicksItsUnit() {
    app_.reset();
    const std::string path = dir_ + "/many.txt";
    {
      std::ofstream out(path);
      out << "many 0 0 0 localhost 1 guest 00 \"\"\n";
      for (int i = 0; i < 12; ++i)
        out << "u" << i << " " << i + 1 << " " << 60 * i << " 100 localhost 1 guest 00 \"\"\n";
    }
    app_ = std::make_unique<ConsoleApp>();
    app_->Start(path);
    QVERIFY(QTest::qWaitForWindowExposed(&app_->window()));
    Console& c = app_->console();
    c.timeline.SetClock([this] { return now_; });
    c.timeline.Begin(c.project);
    for (int i = 0; i < 12; ++i) c.timeline.StateReported(i, "u" + std::to_string(i), UNIT_RUNNING);
    now_ += 1000000;
    app_->window().Command(IDM_VIEW_TIMELINE);
    TimelineView* v = view();
    v->Tick();
    QVERIFY(v->geometry().VisibleRows() < 12);
    Wheel(v, v->RowRect(0).center(), -1, Qt::NoModifier);  // one notch down: three rows
    QCOMPARE(v->firstRow(), 3);
    QVERIFY(v->RowRect(0).isEmpty());
    QVERIFY(v->BarRect(2, 0).isEmpty());
    QTest::mouseClick(v, Qt::LeftButton, {}, v->RowRect(5).center());
    QCOMPARE(c.selected_unit, 5);
    QCOMPARE(v->HoverText(v->BarRect(4, 1).center()).section('\n', 0, 1), QString("u4\nRUNNING"));
    // Never past the last row.
    for (int i = 0; i < 10; ++i) Wheel(v, v->RowRect(5).center(), -1, Qt::NoModifier);
    QCOMPARE(v->firstRow() + v->geometry().RowsHeight() / TimelineGeometry::kRowHeight, 12);
  }

  void closingOnlyHidesItAndTheMenuMarkFollows() {
    MainWindow& w = app_->window();
    QAction* item = w.menuAction(IDM_VIEW_TIMELINE);
    QVERIFY(item->isChecked());
    QMdiSubWindow* shown = window();
    shown->close();
    QVERIFY(!shown->isVisible());
    QVERIFY(!item->isChecked());
    QCOMPARE(w.timelineWindow(), shown);
    item->trigger();
    QVERIFY(shown->isVisible());
    QVERIFY(item->isChecked());
    QVERIFY(view()->isVisible());
    item->trigger();
    QVERIFY(!shown->isVisible());
    QVERIFY(!item->isChecked());
  }

  void exportWritesATraceThatParsesAndTellsWhatFailed() {
    MainWindow& w = app_->window();
    // Through the menu and its chooser, which offers a name beside the project file.
    const auto export_offered = [&w] {
      QTimer chooser;
      chooser.setInterval(50);
      QString suggested;
      QObject::connect(&chooser, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr || !dialog->isVisible()) return;
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        if (name == nullptr || name->text().isEmpty()) return;
        suggested = dialog->directory().absoluteFilePath(name->text());
        static_cast<QDialog*>(dialog)->accept();
      });
      chooser.start();
      w.menuAction(IDM_FILE_EXPORT_TIMELINE)->trigger();
      return suggested;
    };
    const std::string offered = dir_ + "/tl-timeline.json";
    QCOMPARE(export_offered(), QString::fromStdString(offered));
    std::ifstream in(offered);
    const std::string json((std::istreambuf_iterator<char>(in)), {});
    const testkit::TraceCheck trace = testkit::CheckTrace(json);
    QVERIFY2(trace.problems.empty(), trace.problems.empty() ? "" : trace.problems[0].c_str());
    QStringList threads;
    for (const auto& [tid, name] : trace.thread_names) threads << QString::fromStdString(name);
    threads.sort();
    QCOMPARE(threads, (QStringList{"alpha", "beta", "gamma"}));
    QVERIFY(!trace.spans.empty());
    // A project's name from its file never leads the offered name into another folder.
    std::strcpy(app_->console().project.name, "../x");
    QCOMPARE(export_offered(), QString::fromStdString(dir_ + "/___x-timeline.json"));
    QVERIFY(std::filesystem::exists(dir_ + "/___x-timeline.json"));

    // A folder that is not there: a box says so, and nothing is written.
    BoxAnswerer boxes;
    const std::string missing = dir_ + "/gone/t.json";
    QVERIFY(!w.ExportTimelineTo(missing));
    QCOMPARE(boxes.texts().size(), 1);
    QVERIFY(boxes.texts()[0].startsWith(
        QString::fromStdString("The timeline could not be written to " + missing)));
    QVERIFY(!std::filesystem::exists(dir_ + "/gone"));

    // Before any run there is nothing to export: said at once, no chooser.
    app_->console().timeline.Clear();
    QVERIFY(!w.ExportTimeline());
    QCOMPARE(boxes.texts().size(), 2);
    QVERIFY(boxes.texts()[1].startsWith("There is no run to export yet."));
  }

  void anotherProjectOpenedShowsNoneOfTheEarlierRunAndItsExportKeepsItsName() {
    MainWindow& w = app_->window();
    // Another project with units of the same names.
    const std::string other = dir_ + "/other.txt";
    std::ofstream(other) << "other 0 0 0 localhost 1 guest 00 \"\"\n"
                         << "alpha 1 100 100 localhost 1 guest 00 \"\"\n"
                         << "beta 2 200 100 localhost 1 guest 00 \"\"\n";
    QTimer chooser;
    chooser.setInterval(50);
    QObject::connect(&chooser, &QTimer::timeout, [&other] {
      auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (dialog == nullptr || !dialog->isVisible()) return;
      auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
      if (name == nullptr) return;
      if (name->text() != QString::fromStdString(other)) {
        name->setText(QString::fromStdString(other));
        return;
      }
      static_cast<QDialog*>(dialog)->accept();
    });
    chooser.start();
    w.menuAction(IDM_FILE_OPEN)->trigger();
    chooser.stop();
    QCOMPARE(FieldText(app_->console().project.name), std::string("other"));
    TimelineView* v = view();
    v->Tick();
    QCOMPARE(v->rowCount(), 2);
    for (int i = 0; i < 8; ++i) QVERIFY(v->BarRect(0, i).isEmpty());
    QVERIFY(v->HoverText(QPoint(v->width() / 2, v->RowRect(0).center().y())).isEmpty());
    // The earlier run can still be exported, under its own project's name.
    const std::string path = dir_ + "/earlier.json";
    QVERIFY(w.ExportTimelineTo(path));
    std::ifstream in(path);
    const testkit::TraceCheck trace =
        testkit::CheckTrace(std::string(std::istreambuf_iterator<char>(in), {}));
    QVERIFY(trace.problems.empty());
    QCOMPARE(trace.process_names.size(), size_t(1));
    QCOMPARE(trace.process_names.begin()->second, std::string("tl"));
  }

  void aUnitsReportReachesTheOpenWindow() {
    app_.reset();
    ConsoleServers servers;
    QVERIFY2(servers.Start(), "the servers did not start");
    const std::string path = servers.WriteProject("live", {{"u1", 1, ""}, {"u2", 2, ""}});
    app_ = std::make_unique<ConsoleApp>();
    app_->Start(path);
    QVERIFY(QTest::qWaitForWindowExposed(&app_->window()));
    Console& c = app_->console();
    app_->window().menuAction(IDM_PROJECT_REGISTER)->trigger();
    QVERIFY(c.queue.connected());
    app_->window().Command(IDM_VIEW_TIMELINE);
    TimelineView* v = view();
    UnitPeer unit(servers.qs_port, "live", "u2");
    QVERIFY(unit.registered());
    QTRY_VERIFY(c.timeline.Unit(1) != nullptr && c.timeline.Unit(1)->intervals.back().state == UNIT_STARTED);
    const int started = static_cast<int>(c.timeline.Unit(1)->intervals.size()) - 1;
    // It grows with the present, and shows in its colour.
    QTRY_VERIFY(v->BarRect(1, started).width() >= 10);
    QTRY_COMPARE(Dominant(Painted(v), v->BarRect(1, started)), ColorOf(TimelineStateLook(UNIT_STARTED).fill));
    QVERIFY(c.timeline.Unit(0)->intervals.back().state == UNIT_GHOST);
    app_->window().Command(IDM_PROJECT_UNREGISTER);
    QTRY_VERIFY(!c.queue.connected());
    c.project.dirty = 0;
    app_.reset();
    if (QTest::currentTestFailed()) servers.PrintLogs();
    servers.Stop();
  }

 private:
  QMdiSubWindow* window() const { return app_->window().timelineWindow(); }
  TimelineView* view() const { return qobject_cast<TimelineView*>(window()->widget()); }
  // The index of the unit's first interval in state.
  int IntervalOf(int unit, int state) const {
    const TimelineUnit* u = app_->console().timeline.Unit(unit);
    for (size_t i = 0; u != nullptr && i < u->intervals.size(); ++i)
      if (u->intervals[i].state == state && u->intervals[i].EndOr(now_) > u->intervals[i].begin_us)
        return static_cast<int>(i);
    return -1;
  }

  std::unique_ptr<ConsoleApp> app_;
  std::string dir_;
  int64_t now_ = 0;
};

QTEST_MAIN(TimelineWindowTest)
#include "timeline_window_test.moc"
