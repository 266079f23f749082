// What the window toolkit's tests share: the suites' entry points and a look at the pixels a widget
// really shows.
#pragma once

#include <QColor>
#include <QImage>
#include <QRect>
#include <QScreen>
#include <QWidget>

int RunTraceScrollStateTests(int argc, char** argv);
int RunTraceWindowTests(int argc, char** argv);
int RunScreenWindowTests(int argc, char** argv);
int RunScreenHistoryTests(int argc, char** argv);
int RunTrayIconTests(int argc, char** argv);
int RunPlacementTests(int argc, char** argv);

// The widget's pixels as they stand in its window's backing store, without painting anything anew (a
// grab() would repaint the widget and hide a wrong incremental update).
inline QImage OnScreen(QWidget* widget) {
  QWidget* window = widget->window();
  const QPoint at = widget->mapTo(window, QPoint(0, 0));
  return window->screen()
      ->grabWindow(window->winId(), at.x(), at.y(), widget->width(), widget->height())
      .toImage()
      .convertToFormat(QImage::Format_RGB32);
}

// A widget's freshly painted pixels, in the same format as OnScreen.
inline QImage Painted(QWidget* widget) {
  return widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
}

// Pixels inside area (clipped to the image) that are not `background`.
inline int InkIn(const QImage& image, const QRect& area, QColor background) {
  const QRect r = area & image.rect();
  int ink = 0;
  for (int y = r.top(); y <= r.bottom(); ++y)
    for (int x = r.left(); x <= r.right(); ++x)
      if (image.pixelColor(x, y).rgb() != background.rgb()) ++ink;
  return ink;
}
