// The console's defaults.
#include "zn/core/console_defaults.h"

#include "zn/core/unit_screens.h"

namespace zn::core {

void ProjectDefaults(Console& c) {
  ProjectDefaults(c.project);
  UnitScreensEmpty(c);
}

}  // namespace zn::core
