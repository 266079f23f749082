// The main window's caption and the tray icon's tip, both named after the project's file.
#pragma once

#include <string>

#include "zn/core/console.h"

namespace zn::core {

// "ZTRCon(%s)" with the file title, "(untitled)" for none.
std::string TrayTip(const std::string& file_title);

// Caption "Zenthra Console - %s" and tray tip "ZTRCon(%s)" from the file title, "(untitled)" for none.
void UpdateTitle(Console& c, const std::string& file_title);

}  // namespace zn::core
