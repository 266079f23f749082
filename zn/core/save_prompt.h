// The prompt that offers to save the project's changes before they would be lost (New, Open, Close,
// the close of the main window, attaching to a project already registered).
#pragma once

#include "zn/core/console.h"

namespace zn::core {

// The caption of the console's own boxes about the project file.
inline constexpr char kConsoleBoxCaption[] = "ZN Console";

// "Save current changes in %s?" (caption "ZN Console", Yes/No/Cancel). Yes saves through the command
// File > Save; when that does not save, the answer becomes Cancel.
MsgAnswer SaveChangesPrompt(Console& c);

}  // namespace zn::core
