// The unit map on screen.
#include "zn/zncon/unit_map_view.h"

#include <QCoreApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cstdint>
#include <functional>

#include "common/fixed_text.h"
#include "zn/core/unit_summary.h"
#include "zn/zncon/resources.h"

using namespace common;
using namespace zn::core;

namespace zn::zncon {

namespace {

QRect ToQRect(const MapRect& r) {
  return QRect(r.left, r.top, r.width(), r.height());
}

// How far the map reaches past its origin: a position beyond this is not scrolled to.
constexpr int64_t kMapReach = 1 << 28;

// A see-through widget that paints what it is given and lets every mouse event through to the map.
class PaintLayer : public QWidget {
 public:
  PaintLayer(QWidget* parent, std::function<void(QPainter&)> paint)
      : QWidget(parent), paint_(std::move(paint)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    paint_(painter);
  }

 private:
  std::function<void(QPainter&)> paint_;
};

int ClampReach(int64_t v) {
  return static_cast<int>(std::clamp(v, -kMapReach, kMapReach));
}

}  // namespace

UnitMapView::UnitMapView(Console& console, std::function<int(int)> dispatch, std::function<void()> typed,
                         QWidget* parent)
    : QMdiArea(parent), console_(console), dispatch_(std::move(dispatch)), typed_(std::move(typed)) {
  setObjectName("UnitMap");
  setFocusPolicy(Qt::StrongFocus);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The map is painted in the system's window colour, as the rest of the window.
  setBackground(palette().brush(QPalette::Window));
  viewport()->setMouseTracking(false);
  drag_layer_ = new PaintLayer(viewport(), [this](QPainter& painter) {
    if (!console_.map.background || !console_.HasSelection()) return;
    painter.setFont(MapFont());
    painter.translate(-Offset());
    DrawUnit(painter, console_.SelectedUnit());
  });
  drag_layer_->setObjectName("MapDragLayer");
  drag_layer_->hide();
  hbar_ = new QScrollBar(Qt::Horizontal, this);
  hbar_->setObjectName("MapHorizontalScrollBar");
  vbar_ = new QScrollBar(Qt::Vertical, this);
  vbar_->setObjectName("MapVerticalScrollBar");
  for (QScrollBar* bar : {hbar_, vbar_}) {
    bar->hide();
    connect(bar, &QScrollBar::valueChanged, viewport(), [this] { viewport()->update(); });
  }
}

QPoint UnitMapView::Offset() const {
  return QPoint(hbar_->value(), vbar_->value());
}

QPoint UnitMapView::ToViewport(int x, int y) const {
  return QPoint(x, y) - Offset();
}

QPoint UnitMapView::ToMap(const QPoint& viewport_point) const {
  return viewport_point + Offset();
}

void UnitMapView::resizeEvent(QResizeEvent* event) {
  QMdiArea::resizeEvent(event);
  UpdateScrollBars();
}

void UnitMapView::wheelEvent(QWheelEvent* event) {
  const bool across = event->angleDelta().x() != 0 || (event->modifiers() & Qt::ShiftModifier);
  QScrollBar* bar = across ? hbar_ : vbar_;
  if (bar->isVisible()) QCoreApplication::sendEvent(bar, event);
}

void UnitMapView::UpdateScrollBars() {
  if (updating_bars_) return;
  updating_bars_ = true;
  const QRect inside = contentsRect();
  int64_t min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  const Project& project = console_.project;
  for (int i = 0; i < project.count; ++i) {
    const UnitDefinition& u = project.units[i];
    // A unit's cell: 56 to each side, 16 above and 76 below its position (CellRect), in 64 bits so a
    // far position cannot overflow.
    min_x = std::min<int64_t>(min_x, int64_t{u.pos_x} - 56);
    max_x = std::max<int64_t>(max_x, int64_t{u.pos_x} + 56);
    min_y = std::min<int64_t>(min_y, int64_t{u.pos_y} - 16);
    max_y = std::max<int64_t>(max_y, int64_t{u.pos_y} + 76);
  }
  const int bar_w = vbar_->sizeHint().width();
  const int bar_h = hbar_->sizeHint().height();
  // One bar takes room from the other direction, which may then need its bar too.
  bool need_h = min_x < 0 || max_x > inside.width();
  bool need_v = min_y < 0 || max_y > inside.height() - (need_h ? bar_h : 0);
  need_h = need_h || max_x > inside.width() - (need_v ? bar_w : 0);
  setViewportMargins(0, 0, need_v ? bar_w : 0, need_h ? bar_h : 0);
  const int view_w = inside.width() - (need_v ? bar_w : 0);
  const int view_h = inside.height() - (need_h ? bar_h : 0);
  hbar_->setRange(need_h ? ClampReach(min_x) : 0,
                  need_h ? ClampReach(std::max<int64_t>(0, max_x - view_w)) : 0);
  vbar_->setRange(need_v ? ClampReach(min_y) : 0,
                  need_v ? ClampReach(std::max<int64_t>(0, max_y - view_h)) : 0);
  hbar_->setPageStep(std::max(1, view_w));
  vbar_->setPageStep(std::max(1, view_h));
  hbar_->setSingleStep(20);
  vbar_->setSingleStep(20);
  hbar_->setGeometry(inside.left(), inside.top() + view_h, view_w, bar_h);
  vbar_->setGeometry(inside.left() + view_w, inside.top(), bar_w, view_h);
  hbar_->setVisible(need_h);
  vbar_->setVisible(need_v);
  updating_bars_ = false;
}

QFont UnitMapView::MapFont() {
  QFont font;
  font.setStyleHint(QFont::SansSerif);
  font.setFamily(font.defaultFamily());
  font.setPixelSize(12);
  return font;
}

MapRect UnitMapView::ClientRect() const {
  const QSize size = viewport()->size();
  const QPoint o = Offset();
  return MapRect{o.x(), o.y(), o.x() + size.width(), o.y() + size.height()};
}

void UnitMapView::ShowDragLayer(bool shown) {
  if (!shown) {
    if (drag_layer_->isVisible()) drag_layer_->hide();
    return;
  }
  drag_layer_->setGeometry(viewport()->rect());
  if (!drag_layer_->isVisible()) drag_layer_->show();
  drag_layer_->raise();  // a sub-window activated meanwhile went above it
}

void UnitMapView::RedrawAll() {
  ShowDragLayer(console_.map.background && console_.map.dragging);
  if (drag_layer_->isVisible()) drag_layer_->update();
  UpdateScrollBars();
  viewport()->update();
}

void UnitMapView::RedrawUnit(int index) {
  if (index < 0 || index >= console_.project.count) return;
  UpdateScrollBars();
  const UnitDefinition& unit = console_.project.units[index];
  const QPoint o = Offset();
  viewport()->update(ToQRect(CellRect(unit.pos_x, unit.pos_y)).translated(-o));
  if (console_.map.background) viewport()->update(ToQRect(console_.map.drag_area).translated(-o));
  const bool dragged = console_.map.background && console_.map.dragging && index == console_.selected_unit;
  if (dragged) {
    ShowDragLayer(true);
    drag_layer_->update(ToQRect(console_.map.drag_area).translated(-o));
  }
}

void UnitMapView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.setClipRegion(event->region());
  painter.fillRect(event->rect(), palette().brush(QPalette::Window));
  painter.setFont(MapFont());
  const QPoint o = Offset();
  painter.translate(-o);

  // The project label: two lines, each centred, from half the client height down.
  painter.setPen(Qt::black);
  const MapRect label = ProjectLabelRect(ClientRect());
  painter.drawText(ToQRect(label), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromLatin1(FieldText(console_.project.label).c_str()));

  // Units bottom to top, so the one lifted last lies on top.
  for (const int k : UnitsBottomToTop(console_.map, console_.project.count)) {
    const UnitDefinition& unit = console_.project.units[k];
    if (!event->region().intersects(ToQRect(CellRect(unit.pos_x, unit.pos_y)).translated(-o))) continue;
    DrawUnit(painter, unit);
  }
}

void UnitMapView::DrawUnit(QPainter& painter, const UnitDefinition& unit) const {
  const MapRect icon = IconRect(unit.pos_x, unit.pos_y);
  painter.drawPixmap(icon.left, icon.top, StateIconPixmap(unit.state));
  painter.setPen(unit.highlighted ? QColor(0, 0, 255) : QColor(0, 0, 0));
  painter.drawText(ToQRect(LabelRect(unit.pos_x, unit.pos_y)),
                   Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                   QString::fromLatin1(FieldText(unit.name).c_str()));
}

int UnitMapView::TrackContextMenu(int x, int y, const ContextMenuEnabled& enabled) {
  QMenu menu(this);
  menu.setObjectName("UnitContextMenu");
  for (int i = 0; i < kContextMenuItems; ++i) {
    const ContextMenuItem& item = kContextMenu[i];
    if (item.command == 0) {
      menu.addSeparator();
      continue;
    }
    QAction* action = menu.addAction(QString::fromLatin1(item.text));
    action->setData(item.command);
    action->setEnabled(enabled[i]);
    action->setIcon(QIcon(ResourceBitmap(MenuBitmapResource(item.command, enabled[i]))));
  }
  QAction* chosen = menu.exec(viewport()->mapToGlobal(ToViewport(x, y)));
  return chosen != nullptr ? chosen->data().toInt() : 0;
}

void UnitMapView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const QPoint p = ToMap(event->position().toPoint());
  if (event->button() == Qt::LeftButton) {
    MapLeftButtonDown(console_, p.x(), p.y());
  } else if (event->button() == Qt::RightButton) {
    const int command = MapRightButtonDown(console_, p.x(), p.y());
    if (command != 0) dispatch_(command);
  }
}

void UnitMapView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = ToMap(event->position().toPoint());
  MapMouseMove(console_, p.x(), p.y(), ClientRect());
}

void UnitMapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  MapLeftButtonUp(console_);
  ShowDragLayer(false);
}

void UnitMapView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = ToMap(event->position().toPoint());
  const int command = MapDoubleClick(console_, p.x(), p.y());
  if (command != 0) dispatch_(command);
}

void UnitMapView::keyPressEvent(QKeyEvent* event) {
  // A character typed into the main window itself is only counted; the keys of the accelerator table
  // never get here (they are shortcuts of this widget).
  if (!event->text().isEmpty()) {
    typed_();
    return;
  }
  QMdiArea::keyPressEvent(event);
}

bool UnitMapView::focusNextPrevChild(bool) {
  return false;  // Tab is Edit > Next, not focus navigation
}

bool UnitMapView::viewportEvent(QEvent* event) {
  // A unit's host, command line, state and token where the mouse rests on it.
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    const QPoint p = ToMap(help->pos());
    const int index = UnitHitTest(console_.map, console_.project, p.x(), p.y());
    const std::string tip = UnitTooltip(console_.project, index, exit_reports_);
    if (tip.empty()) {
      QToolTip::hideText();
      event->ignore();
    } else {
      QToolTip::showText(help->globalPos(), QString::fromStdString(tip), viewport());
    }
    return true;
  }
  return QMdiArea::viewportEvent(event);
}

}  // namespace zn::zncon
