// The timeline window: the run's past in a child window of the map, one row per unit in the project's
// order, each state a coloured bar on a time axis, the console's acts and the programs' ends as marks,
// a legend below. It follows the present (repainted at the display's pace, at most once a frame,
// only when something moved) until the user scrolls back. Every decision is timeline_model's.
#pragma once

#include <QFont>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <vector>

#include "zn/core/console.h"
#include "zn/zncon/timeline_model.h"

class QIcon;
class QMdiArea;
class QMdiSubWindow;
class QScrollBar;

namespace zn::zncon {

class TimelineView : public QWidget {
  Q_OBJECT

 public:
  // select is told of the unit (its index) whose row the user clicked.
  TimelineView(core::Console& console, std::function<void(int)> select, QWidget* parent = nullptr);

  // Whether the record is the run of the project on the map; when not (another project was opened
  // since), the rows show no bars. Without it the record is always taken as the project's.
  void setRecordIsCurrent(std::function<bool()> current) { current_ = std::move(current); }

  const TimelineScale& scale() const { return scale_; }
  const TimelineGeometry& geometry() const { return geometry_; }
  int rowCount() const { return console_.project.count; }
  int firstRow() const { return first_row_; }
  // Where row's bar band lies and where an interval of its unit is drawn, in the widget's pixels (an
  // empty rectangle when it is not in view).
  QRect RowRect(int row) const;
  QRect BarRect(int row, int interval) const;
  // The tooltip's text at a point of the widget, "" where there is nothing to tell.
  QString HoverText(QPoint at) const;
  QScrollBar* timeScrollBar() const { return hbar_; }
  // Brings the view to the record's present and repaints if anything it shows has changed: what the
  // frame timer does each frame while the window is shown.
  void Tick();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  // The record's unit for a row: the unit at the same index, if it carries the row's name, else the
  // one that does (a unit inserted or deleted during the run moves the project's indexes).
  const core::TimelineUnit* RecordOf(int row) const;
  void Layout();
  void ShowScrollBars();
  void ZoomBy(double factor, double chart_x);
  // The zoom keys' anchor: the present while following, else the chart's middle.
  double KeyAnchor() const;
  void DrawAxis(QPainter& p) const;
  void DrawRow(QPainter& p, int row) const;
  void DrawLegend(QPainter& p) const;
  // Where each entry of the legend goes (relative to its top left), and how many lines it takes.
  std::vector<QPoint> LegendPlaces(int* lines) const;

  core::Console& console_;
  std::function<void(int)> select_;
  std::function<bool()> current_;
  TimelineScale scale_;
  TimelineGeometry geometry_;
  int first_row_ = 0;
  QScrollBar* hbar_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  QFont font_;
  QTimer frame_;
  bool syncing_bars_ = false;
  // What the last paint showed, so a frame with nothing new paints nothing.
  struct Shown {
    uint64_t revision = 0;
    uint64_t generation = 0;
    int64_t left_px = 0;
    int64_t present_px = 0;
    double us_per_px = 0;
    int selected = -1;
    int count = 0;
    size_t names = 0;  // the units' names, hashed
    int first_row = 0;
    bool current = true;
    bool operator==(const Shown&) const = default;
  };
  Shown Showing() const;
  Shown shown_;
  uint64_t generation_ = 0;
};

// Creates the timeline window in area, hidden: captioned "Timeline" with small_icon; closing it hides
// it. Returns the sub-window (owned by area); its widget() is the TimelineView.
QMdiSubWindow* TimelineWindowCreate(QMdiArea* area, core::Console& console, const QIcon& small_icon,
                                    std::function<void(int)> select);

// Puts the window along the bottom of the area, as wide as the area leaves beside the trace window
// (when that is shown) and high enough for a few rows.
void TimelineWindowPlace(QMdiSubWindow* timeline, bool beside_trace);

}  // namespace zn::zncon
