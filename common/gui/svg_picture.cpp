// Drawing the SVG pictures.
#include "common/gui/svg_picture.h"

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

namespace common::gui {

namespace {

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

// Kept per path and size; QPixmap shares its data, so handing out copies is cheap. Emptied while the
// application object still exists, since pixmaps must not outlive it.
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

}  // namespace

QPixmap SvgPixmap(const QString& path, QSize size) {
  QHash<QString, QPixmap>& cache = Cache();
  const QString key = path + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') +
                      QString::number(size.height());
  auto it = cache.constFind(key);
  if (it != cache.constEnd()) return *it;
  QPixmap pixmap = Render(path, size);
  cache.insert(key, pixmap);
  return pixmap;
}

QIcon SvgIcon(const QString& path) {
  const QPixmap own = SvgPixmap(path);
  if (own.isNull()) return QIcon();
  QIcon icon;
  icon.addPixmap(own);
  for (int side : {16, 20, 24, 32, 48, 64}) {
    if (side != own.width()) icon.addPixmap(SvgPixmap(path, QSize(side, side)));
  }
  return icon;
}

}  // namespace common::gui
