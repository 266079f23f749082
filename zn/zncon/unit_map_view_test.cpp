// The unit map on the offscreen platform: what a grab shows (state icons, the highlighted label), the
// drag, the double click, the context menu and Tab, all through real mouse and key events.
#include "zn/zncon/unit_map_view.h"

#include <QMdiSubWindow>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QTest>

#include "common/fixed_text.h"
#include "zn/core/commands.h"
#include "zn/core/unit_ops.h"
#include "zn/zncon/console_app_testing.h"
#include "zn/zncon/console_view.h"
#include "zn/zncon/resources.h"
#include "zn/zncon/unit_list_dock.h"

using namespace common;
using namespace zn::core;
using namespace zn::zncon;

class UnitMapViewTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    QVERIFY(app_.Start());
    QVERIFY(app_.Activate());
    map_ = app_->window().map();
    // The map's own pixels are what these tests look at: the unit list beside it takes no room.
    app_->window().unitList()->hide();
    map_->setFocus();
  }
  void cleanup() { app_.reset(); }

  void grabShowsEachStateIconAtItsPlace() {
    const int states[] = {100, 101, 102, 103, 104, 105, 106, 107, 108,
                          109, 110, 111, 112, 113, 114, 115, 116, 120};
    Console& c = app_->console();
    int i = 0;
    for (int state : states) {
      AddUnit("u" + std::to_string(i), 60 + (i % 6) * 120, 50 + (i / 6) * 90, state);
      ++i;
    }
    const QImage shot = Grab();
    for (int k = 0; k < c.project.count; ++k) {
      const UnitDefinition& u = c.project.units[k];
      QCOMPARE(shot.copy(u.pos_x - 16, u.pos_y - 16, 32, 32), Expected(u.state));
    }
    // 120 has no icon of its own and is drawn as 106.
    QCOMPARE(Expected(120), Expected(106));
    QVERIFY(Expected(100) != Expected(109));
  }

  void highlightedLabelIsBlue() {
    AddUnit("alpha", 100, 100, UNIT_NO_SERVER);
    AddUnit("beta", 300, 100, UNIT_NO_SERVER);
    QVERIFY(!HasBlue(Grab(), LabelRect(100, 100)));
    QTest::mouseClick(map_->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
    QCOMPARE(app_->console().selected_unit, 0);
    const QImage shot = Grab();
    QVERIFY(HasBlue(shot, LabelRect(100, 100)));
    QVERIFY(!HasBlue(shot, LabelRect(300, 100)));
  }

  void pressMoveReleaseDragsTheUnit() {
    Console& c = app_->console();
    AddUnit("mover", 100, 100, UNIT_NO_SERVER);
    c.project.dirty = 0;
    QWidget* vp = map_->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(105, 98));
    QTest::mouseMove(vp, QPoint(125, 108));
    QTest::mouseMove(vp, QPoint(185, 148));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(185, 148));
    QCOMPARE(c.project.units[0].pos_x, 180);
    QCOMPARE(c.project.units[0].pos_y, 150);
    QVERIFY(c.project.dirty);
    QCOMPARE(c.map.dragging, 0);
    // The map shows the unit where it went and nothing where it was.
    const QImage shot = Grab();
    QCOMPARE(shot.copy(180 - 16, 150 - 16, 32, 32), Expected(UNIT_NO_SERVER));
    QVERIFY(shot.copy(100 - 16, 100 - 16, 32, 32) != Expected(UNIT_NO_SERVER));
  }

  void doubleClickFollowsTheUnitsState() {
    Console& c = app_->console();
    AddUnit("runner", 100, 100, UNIT_RUNNING);
    AddUnit("typist", 300, 100, UNIT_SCANF);
    AddUnit("waiting", 500, 100, UNIT_NO_SERVER);
    QTest::mouseDClick(map_->viewport(), Qt::LeftButton, {}, QPoint(300, 100));
    QVERIFY(c.screens[1].window != 0);  // SCANF: its screen, where the keys it waits for are typed
    QTest::mouseDClick(map_->viewport(), Qt::LeftButton, {}, QPoint(100, 100));
    QVERIFY(c.screens[0].window != 0);  // RUNNING: its screen
    QVERIFY(app_->view().ScreenWindow(c.screens[0].window) != nullptr);
  }

  void rightClickMenuIsEnabledByTheState() {
    AddUnit("runner", 100, 100, UNIT_RUNNING);
    QStringList enabled, grayed;
    int without_icon = 0;
    ModalDriver driver;
    driver.Then(Popup(), [&](QWidget* menu) {
      for (QAction* a : menu->actions()) {
        if (a->isSeparator()) continue;
        (a->isEnabled() ? enabled : grayed) << a->text();
        without_icon += a->icon().isNull();
      }
      menu->close();
    });
    driver.Start();
    QTest::mouseClick(map_->viewport(), Qt::RightButton, {}, QPoint(100, 100));
    QVERIFY2(driver.Done(), qPrintable(driver.Failure()));
    QCOMPARE(without_icon, 0);
    QCOMPARE(enabled, (QStringList{" &Stop", " &Pause", " &Kill", " &View screen", " &Properties"}));
    QCOMPARE(grayed, (QStringList{" &Run", " &Bye", " &Rexec"}));
    QCOMPARE(app_->console().selected_unit, 0);
    QVERIFY(app_->console().project.units[0].highlighted);
  }

  void tabCyclesThroughTheUnits() {
    Console& c = app_->console();
    map_->setFocus();
    QTest::keyClick(map_, Qt::Key_Tab);  // no units: nothing
    QCOMPARE(c.selected_unit, -1);
    for (int i = 0; i < 3; ++i) AddUnit("u" + std::to_string(i), 100 + 150 * i, 100, UNIT_NO_SERVER);
    const int expected[] = {0, 1, 2, 0};
    for (int want : expected) {
      QTest::keyClick(map_, Qt::Key_Tab);
      QCOMPARE(c.selected_unit, want);
      for (int k = 0; k < 3; ++k) QCOMPARE(bool(c.project.units[k].highlighted), k == want);
    }
  }

  void unitsOutsideTheAreaAreReachedByScrolling() {
    Console& c = app_->console();
    QScrollBar* h = map_->mapScrollBar(Qt::Horizontal);
    QScrollBar* v = map_->mapScrollBar(Qt::Vertical);
    AddUnit("near", 100, 100, UNIT_NO_SERVER);
    QVERIFY(!h->isVisible() && !v->isVisible());  // all in view: no bars
    AddUnit("west", -300, 100, UNIT_NO_SERVER);
    AddUnit("south", 200, 5000, UNIT_NO_SERVER);
    QVERIFY(h->isVisible() && v->isVisible());
    QCOMPARE(h->minimum(), -300 - 56);
    QCOMPARE(v->maximum(), 5000 + 76 - map_->viewport()->height());

    struct Case {
      int index;
      int h, v;  // scroll bar values to go to
    } cases[] = {{1, h->minimum(), 0}, {2, 0, v->maximum()}};
    for (const Case& k : cases) {
      h->setValue(k.h);
      v->setValue(k.v);
      const UnitDefinition& u = c.project.units[k.index];
      const QPoint at = map_->ToViewport(u.pos_x, u.pos_y);
      QVERIFY(map_->viewport()->rect().contains(at));
      QCOMPARE(Grab().copy(at.x() - 16, at.y() - 16, 32, 32), Expected(UNIT_NO_SERVER));
      QTest::mouseClick(map_->viewport(), Qt::LeftButton, {}, at);
      QCOMPARE(c.selected_unit, k.index);
    }
    // A drag in the scrolled map moves the unit by what the mouse moved.
    QWidget* vp = map_->viewport();
    const QPoint at = map_->ToViewport(200, 5000);
    QTest::mousePress(vp, Qt::LeftButton, {}, at);
    QTest::mouseMove(vp, at + QPoint(10, -20));
    QTest::mouseRelease(vp, Qt::LeftButton, {}, at + QPoint(10, -20));
    QCOMPARE(c.project.units[2].pos_x, 210);
    QCOMPARE(c.project.units[2].pos_y, 4980);
    // With the far units gone the bars go too.
    c.project.count = 1;
    app_->window().Command(IDM_VIEW_REFRESH);
    QVERIFY(!h->isVisible() && !v->isVisible());
    QCOMPARE(map_->ToViewport(100, 100), QPoint(100, 100));
  }

  void aDraggedUnitStaysAboveTheTraceWindow() {
    Console& c = app_->console();
    app_->window().Command(IDM_VIEW_TRACE);
    QMdiSubWindow* trace = app_->window().traceWindow();
    QVERIFY(trace != nullptr && trace->isVisible());
    const QPoint target = trace->geometry().center();
    const QRect icon(target.x() - 16, target.y() - 16, 32, 32);
    AddUnit("mover", 100, 100, UNIT_NO_SERVER);
    const QImage window_part = Grab().copy(icon);
    QWidget* vp = map_->viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(100, 100));
    QTest::mouseMove(vp, (QPoint(100, 100) + target) / 2);
    QTest::mouseMove(vp, target);
    QCOMPARE(c.project.units[0].pos_x, target.x());
    // The icon over what the trace window shows there.
    QImage over = window_part;
    QPainter(&over).drawPixmap(0, 0, StateIconPixmap(UNIT_NO_SERVER));
    QCOMPARE(Grab().copy(icon), over);
    QTest::mouseRelease(vp, Qt::LeftButton, {}, target);
    // Dropped there, it lies under the window again, as every unit does.
    QCOMPARE(Grab().copy(icon), window_part);
    QVERIFY(map_->dragLayer()->isHidden());
  }

  void projectLabelStartsAtHalfTheHeight() {
    const QImage shot = Grab();
    const int half = map_->viewport()->height() / 2;
    auto dark_rows = [&](int top, int bottom) {
      int n = 0;
      for (int y = top; y < bottom; ++y)
        for (int x = 0; x < shot.width(); ++x) n += qGray(shot.pixel(x, y)) < 100;
      return n;
    };
    QCOMPARE(dark_rows(0, half), 0);
    QVERIFY(dark_rows(half, half + 30) > 0);  // "NONAME" over "localhost:2001"
  }

 private:
  void AddUnit(const std::string& name, int x, int y, int state) { app_.AddUnit(name, x, y, state); }
  QImage Grab() {
    QCoreApplication::processEvents();
    return map_->viewport()->grab().toImage().convertToFormat(QImage::Format_RGB32);
  }
  QImage Expected(int state) const {
    QImage image(32, 32, QImage::Format_RGB32);
    image.fill(map_->palette().color(QPalette::Window));
    QPainter painter(&image);
    painter.drawPixmap(0, 0, StateIconPixmap(state));
    return image;
  }
  static bool HasBlue(const QImage& image, const MapRect& r) {
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) {
        const QRgb p = image.pixel(x, y);
        if (qBlue(p) > 150 && qRed(p) < 100 && qGreen(p) < 100) return true;
      }
    return false;
  }

  ConsoleAppFixture app_;
  UnitMapView* map_ = nullptr;
};

QTEST_MAIN(UnitMapViewTest)
#include "unit_map_view_test.moc"
