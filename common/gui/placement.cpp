// Window placement.
#include "common/gui/placement.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace common::gui {

namespace {

// The rectangle, in screen coordinates, that target is centred over. A window (a dialog, a sheet) is
// centred over the whole frame of its owner's window; a child widget over its parent widget; either
// over the primary screen when it has no parent.
QRect ReferenceRect(const QWidget* target) {
  const QWidget* parent = target->parentWidget();
  if (parent == nullptr) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    return screen != nullptr ? screen->geometry() : QRect();
  }
  if (target->isWindow()) return parent->window()->frameGeometry();
  return QRect(parent->mapToGlobal(QPoint(0, 0)), parent->size());
}

void CenterOver(QWidget* target) {
  QPoint at = CenteredTopLeft(ReferenceRect(target), target->frameGeometry().size());
  // A child widget is placed in its parent's coordinates; a window in the screen's.
  if (!target->isWindow()) at = target->parentWidget()->mapFromGlobal(at);
  target->move(at);
  target->raise();
}

}  // namespace

QPoint CenteredTopLeft(const QRect& reference, const QSize& window) {
  // C++ integer division truncates toward zero, so a window larger than its reference lands left of
  // or above the reference's edge by half the difference.
  return QPoint(reference.left() + (reference.width() - window.width()) / 2,
                reference.top() + (reference.height() - window.height()) / 2);
}

void CenterWindow(QWidget* window) {
  CenterOver(window);
}

void CenterParentWindow(QWidget* window) {
  QWidget* parent = window->parentWidget();
  if (parent == nullptr) return;
  // A page's parent is whatever stack of widgets its sheet keeps it in; the sheet is that stack's
  // window.
  CenterOver(parent->window());
}

}  // namespace common::gui
