#include "rexec/server/resources.h"

#include <QFile>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QString>
#include <QSvgRenderer>

namespace runhost95 {

namespace {

// Drawn with the SVG renderer itself, so no image plugin needs to be installed for the icons.
QPixmap Render(QSvgRenderer& renderer, QSize size) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  renderer.render(&painter);
  painter.end();
  return QPixmap::fromImage(image);
}

}  // namespace

QIcon ResourceIcon(int number) {
  const QString path = QStringLiteral(":/runhost95/resources/icons/%1.svg").arg(number);
  if (!QFile::exists(path)) return QIcon();
  QSvgRenderer renderer(path);
  if (!renderer.isValid() || renderer.defaultSize().isEmpty()) return QIcon();
  QIcon icon;
  icon.addPixmap(Render(renderer, renderer.defaultSize()));
  for (int side : {16, 20, 24, 32, 48, 64}) {
    if (side != renderer.defaultSize().width()) icon.addPixmap(Render(renderer, QSize(side, side)));
  }
  return icon;
}

}  // namespace runhost95
