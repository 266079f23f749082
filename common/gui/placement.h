// Centring a dialog over its owner, and a property sheet over the sheet's owner.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>

class QWidget;

namespace common::gui {

// Top-left corner that centres a window of size `window` over `reference`: each half-difference is
// truncated toward zero, so a window larger than its reference lands left of or above its edge.
QPoint CenteredTopLeft(const QRect& reference, const QSize& window);

// Moves `window` (its size kept) and raises it: a window (a dialog) to the centre of its parent's
// window frame, a child widget to the centre of its parent widget, either to the centre of the primary
// screen when it has no parent. REQUIRES: window != nullptr.
void CenterWindow(QWidget* window);

// CenterWindow on the window that holds window's parent: a page calls it to centre the whole sheet it
// sits in over the sheet's owner. Does nothing when window has no parent. REQUIRES: window != nullptr.
void CenterParentWindow(QWidget* window);

}  // namespace common::gui
