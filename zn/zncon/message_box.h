// The console's message boxes: the core's caption, text, icon and buttons, shown modally over owner.
#pragma once

#include <string>

#include "zn/core/console_ui.h"

class QWidget;

namespace zn::zncon {

// The object name of every box, so tests and tools can find one that is showing.
inline constexpr char kMessageBoxObjectName[] = "zenthraMessageBox";

// Shows the box and returns the button pressed. Escape and the close button answer Cancel where the
// box has one, else No where it has one, else OK. The texts are shown as plain text, never as markup.
core::MsgAnswer ShowMessageBox(QWidget* owner, const std::string& caption, const std::string& text,
                               core::MsgIcon icon, core::MsgButtons buttons);

}  // namespace zn::zncon
