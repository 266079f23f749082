// Loading the console's pictures. The SVG files are drawn once per size and kept: the map redraws
// its icons on every step of a drag.
#include "zn/zncon/resources.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSize>
#include <QString>
#include <QSvgRenderer>

#include "zn/core/unit_map.h"

namespace {

constexpr int kStateIconSize = 32;

QString IconPath(int number) {
  return QStringLiteral(":/zncon/resources/icons/%1.svg").arg(number);
}

QString BitmapPath(int number) {
  return QStringLiteral(":/zncon/resources/bitmaps/%1.svg").arg(number);
}

// Draws the picture at `path`: at its own size when `size` is empty. Null when the file is missing
// or does not parse, so a missing picture shows as nothing rather than as a wrong one.
QPixmap Render(const QString& path, QSize size) {
  if (!QFile::exists(path)) return QPixmap();
  QSvgRenderer renderer(path);
  if (!renderer.isValid()) return QPixmap();
  if (size.isEmpty()) size = renderer.defaultSize();
  if (size.isEmpty()) return QPixmap();
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  painter.end();
  return QPixmap::fromImage(image);
}

// Rendered pixmaps are kept per path and size (GUI thread only); QPixmap shares its data, so handing
// out copies is cheap. The cache is emptied while the application object still exists, since pixmaps
// must not outlive it.
QHash<QString, QPixmap>& Cache() {
  static QHash<QString, QPixmap>* cache = nullptr;
  if (cache == nullptr) {
    cache = new QHash<QString, QPixmap>;
    qAddPostRoutine([] {
      delete cache;
      cache = nullptr;
    });
  }
  return *cache;
}

QPixmap Cached(const QString& path, QSize size) {
  QHash<QString, QPixmap>& cache = Cache();
  const QString key = path + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') +
                      QString::number(size.height());
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  QPixmap pixmap = Render(path, size);
  cache.insert(key, pixmap);
  return pixmap;
}

}  // namespace

QIcon ResourceIcon(int number) {
  const QString path = IconPath(number);
  const QPixmap own = Cached(path, QSize());
  if (own.isNull()) return QIcon();
  // Pixmaps at the sizes the window system and the tabs ask for, each drawn from the vector picture,
  // so a 16-pixel tab icon is as crisp as the 32-pixel one and no image plugin is needed.
  QIcon icon;
  icon.addPixmap(own);
  for (int side : {16, 20, 24, 32, 48, 64}) {
    if (side != own.width()) icon.addPixmap(Cached(path, QSize(side, side)));
  }
  return icon;
}

QPixmap ResourceBitmap(int number) {
  return Cached(BitmapPath(number), QSize());
}

QPixmap StateIconPixmap(int state) {
  return Cached(IconPath(StateIconResource(state)), QSize(kStateIconSize, kStateIconSize));
}
