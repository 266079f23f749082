#include "common/gui/help_words.h"

#include <cstdio>
#include <cstring>

namespace common::gui {

std::optional<int> AnswerHelpOrVersion(int argc, char** argv, const char* usage, const char* version_line) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", version_line);
      return 0;
    }
  }
  return std::nullopt;
}

}  // namespace common::gui
