// runhost95's pictures by their resource numbers.
#include "rexec/runhost95/resources.h"

#include <QString>

#include "common/gui/svg_picture.h"

using namespace common::gui;

namespace rexec::runhost95 {

QIcon ResourceIcon(int number) {
  return SvgIcon(QStringLiteral(":/runhost95/resources/icons/%1.svg").arg(number));
}

}  // namespace rexec::runhost95
