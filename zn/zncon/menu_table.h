// The console's menu bar and its keys, as data: the main window builds its menus and shortcuts from
// these tables, and the tests read them back from the real widgets.
#pragma once

#include <vector>

#include "common/gui/menu_spec.h"

namespace zn::zncon {

// The menu bar in order: File, Edit, View, Unit, Project, Tools, Help.
const std::vector<common::gui::MenuPopupSpec>& ConsoleMenu();

// The view's own items, added after the menus' items so that none of those moves; no keys of their own.
inline constexpr int IDM_VIEW_TIMELINE = 40044;         // View > Timeline
inline constexpr int IDM_FILE_EXPORT_TIMELINE = 40045;  // File > Export timeline...

// The accelerator table, in its own order (Alt+? and Alt+\ both open About).
const std::vector<common::gui::AcceleratorSpec>& ConsoleAccelerators();

}  // namespace zn::zncon
