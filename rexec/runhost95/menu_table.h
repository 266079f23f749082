// runhost95's menu bar (menu 106) and its keys (accelerators 106), as data the main window builds
// its menus and shortcuts from.
#pragma once

#include <vector>

#include "common/gui/menu_spec.h"

namespace rexec::runhost95 {

// File, View, Tools, Help.
const std::vector<common::gui::MenuPopupSpec>& ServerMenu();

const std::vector<common::gui::AcceleratorSpec>& ServerAccelerators();

}  // namespace rexec::runhost95
