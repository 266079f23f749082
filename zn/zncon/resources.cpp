// The console's pictures by their resource numbers.
#include "zn/zncon/resources.h"

#include <QSize>
#include <QString>

#include "common/gui/svg_picture.h"
#include "zn/core/unit_map.h"

using namespace common::gui;
using namespace zn::core;

namespace zn::zncon {

namespace {

constexpr int kStateIconSize = 32;

QString IconPath(int number) {
  return QStringLiteral(":/zncon/resources/icons/%1.svg").arg(number);
}

QString BitmapPath(int number) {
  return QStringLiteral(":/zncon/resources/bitmaps/%1.svg").arg(number);
}

}  // namespace

QIcon ResourceIcon(int number) {
  return SvgIcon(IconPath(number));
}

QPixmap ResourceBitmap(int number) {
  return SvgPixmap(BitmapPath(number), QSize());
}

QPixmap StateIconPixmap(int state) {
  return SvgPixmap(IconPath(StateIconResource(state)), QSize(kStateIconSize, kStateIconSize));
}

}  // namespace zn::zncon
