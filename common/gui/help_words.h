// The Qt programs answer --help (-h) and --version before Qt starts, so without a display.
#pragma once

#include <optional>

namespace common::gui {

// When a word of the command line asks for help or the version, prints the usage or the version line
// ("zncon 1.2.0") on stdout and gives the exit code (0); otherwise nothing.
std::optional<int> AnswerHelpOrVersion(int argc, char** argv, const char* usage, const char* version_line);

}  // namespace common::gui
