// The console's defaults.
#include "zn/core/console_defaults.h"

#include "zn/core/unit_screens.h"

void ProjectDefaults(Console& c) {
  ProjectDefaults(c.project);
  UnitScreensEmpty(c);
}
