// The console's defaults for a fresh document: what New, Close and loading a file start from, and what
// the main window's creation sets up.
#pragma once

#include "zn/core/console.h"

namespace zn::core {

// The document's defaults (name "NONAME", "localhost", 2001, label) and an emptied screen table.
void ProjectDefaults(Console& c);

}  // namespace zn::core
