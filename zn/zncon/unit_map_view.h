// The unit map on screen: the main window's client area. Its viewport paints the project label and
// every unit (state icon, name label) from the core's map model, and hands mouse and keys to the core;
// the trace window and the unit screens live on it as sub-windows, over the map and clipped by it.
#pragma once

#include <QMdiArea>
#include <QScrollBar>
#include <functional>

#include "zn/core/console.h"
#include "zn/core/unit_map.h"
#include "zn/core/unit_summary.h"

namespace zn::zncon {

class UnitMapView : public QMdiArea {
  Q_OBJECT

 public:
  // dispatch carries out a main-window command (a double click's, a context menu's choice) and returns
  // its result; typed is told of every character typed into the map itself.
  UnitMapView(core::Console& console, std::function<int(int)> dispatch, std::function<void()> typed,
              QWidget* parent = nullptr);

  // The map's client area, in the map's coordinates: the part of the map the scroll bars show.
  // The map scrolls where units lie outside the area (to the left or above it too).
  core::MapRect ClientRect() const;
  // Repaint requests from the core: everything, or the part of the map that unit `index` covers (and,
  // while it is dragged, the rectangle its last step changed).
  void RedrawAll();
  void RedrawUnit(int index);
  // The context menu of a unit at map position x, y; the chosen command, 0 for none.
  int TrackContextMenu(int x, int y, const core::ContextMenuEnabled& enabled);

  // Where the map's point (x, y) is on the viewport now, and the other way round.
  QPoint ToViewport(int x, int y) const;
  QPoint ToMap(const QPoint& viewport_point) const;
  QScrollBar* mapScrollBar(Qt::Orientation o) const { return o == Qt::Horizontal ? hbar_ : vbar_; }
  QWidget* dragLayer() const { return drag_layer_; }

  // The exit reports the tooltips show (not owned; may be null).
  void setExitReports(const core::ExitReports* reports) { exit_reports_ = reports; }

  // The font of the project label and the unit names.
  static QFont MapFont();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool focusNextPrevChild(bool next) override;
  bool viewportEvent(QEvent* event) override;

 private:
  // One unit: its state's icon, and its name below it, blue while highlighted.
  void DrawUnit(QPainter& painter, const common::UnitDefinition& unit) const;
  // The scroll bars' ranges from where the units lie; each shown only when it is needed. (Bars of
  // their own: the area's own ones belong to its sub-windows.)
  void UpdateScrollBars();
  QPoint Offset() const;

  // The unit being dragged, drawn once more on a layer above the sub-windows, so a screen or the
  // trace window never hides it while it moves.
  void ShowDragLayer(bool shown);

  const core::ExitReports* exit_reports_ = nullptr;
  QWidget* drag_layer_ = nullptr;
  QScrollBar* hbar_ = nullptr;
  QScrollBar* vbar_ = nullptr;
  bool updating_bars_ = false;

  core::Console& console_;
  std::function<int(int)> dispatch_;
  std::function<void()> typed_;
};

}  // namespace zn::zncon
