#include "ztr/ztrqs/idle_dots.h"

#include <algorithm>
#include <cstring>

#include "ztr/ztrqs/output.h"

namespace ztrqs {

void PrintIdleDots(Server& s, int64_t waited_us) {
  int64_t dots = s.TIMER > 0 ? waited_us / kDotUs : 1;
  char line[kDotBatchUs / kDotUs * 4 + 1];
  dots = std::clamp<int64_t>(dots, 1, static_cast<int64_t>(sizeof line) - 1);
  std::memset(line, s.idle_sec == 1 ? '.' : ':', static_cast<size_t>(dots));
  line[dots] = '\0';
  Print(s, "%s", line);
}

}  // namespace ztrqs
