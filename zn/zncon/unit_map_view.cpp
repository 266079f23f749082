// The unit map on screen.
#include "zn/zncon/unit_map_view.h"

#include <QHelpEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QToolTip>

#include "common/fixed_text.h"
#include "zn/core/unit_summary.h"
#include "zn/zncon/resources.h"

namespace {

QRect ToQRect(const MapRect& r) {
  return QRect(r.left, r.top, r.width(), r.height());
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
  return MapRect{0, 0, size.width(), size.height()};
}

void UnitMapView::RedrawAll() {
  viewport()->update();
}

void UnitMapView::RedrawUnit(int index) {
  if (index < 0 || index >= console_.project.count) return;
  const UnitDefinition& unit = console_.project.units[index];
  viewport()->update(ToQRect(CellRect(unit.pos_x, unit.pos_y)));
  if (console_.map.background) viewport()->update(ToQRect(console_.map.drag_area));
}

void UnitMapView::paintEvent(QPaintEvent* event) {
  QPainter painter(viewport());
  painter.setClipRegion(event->region());
  painter.fillRect(event->rect(), palette().brush(QPalette::Window));
  painter.setFont(MapFont());

  // The project label: two lines, each centred, from half the client height down.
  painter.setPen(Qt::black);
  const MapRect label = ProjectLabelRect(ClientRect());
  painter.drawText(ToQRect(label), Qt::AlignHCenter | Qt::AlignTop,
                   QString::fromLatin1(FieldText(console_.project.label).c_str()));

  // Units bottom to top, so the one lifted last lies on top.
  const Project& project = console_.project;
  EnsureStackingOrder(console_.map, project.count);
  for (int i = 0; i < project.count; ++i) {
    const int k = console_.map.stacking_order[i];
    const UnitDefinition& unit = project.units[k];
    if (!event->region().intersects(ToQRect(CellRect(unit.pos_x, unit.pos_y)))) continue;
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
  QAction* chosen = menu.exec(viewport()->mapToGlobal(QPoint(x, y)));
  return chosen != nullptr ? chosen->data().toInt() : 0;
}

void UnitMapView::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  const QPoint p = event->position().toPoint();
  if (event->button() == Qt::LeftButton) {
    MapLeftButtonDown(console_, p.x(), p.y());
  } else if (event->button() == Qt::RightButton) {
    const int command = MapRightButtonDown(console_, p.x(), p.y());
    if (command != 0) dispatch_(command);
  }
}

void UnitMapView::mouseMoveEvent(QMouseEvent* event) {
  const QPoint p = event->position().toPoint();
  MapMouseMove(console_, p.x(), p.y(), ClientRect());
}

void UnitMapView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) MapLeftButtonUp(console_);
}

void UnitMapView::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  const QPoint p = event->position().toPoint();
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
    const int index = UnitHitTest(console_.map, console_.project, help->pos().x(), help->pos().y());
    const std::string tip = UnitTooltip(console_.project, index);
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
