#include "unit/src/wait_spin.h"

#include <algorithm>
#include <cstdlib>

namespace zenthra::waits {

namespace {
std::atomic<bool> ignore_load{false};
}

int SpinFor(const Options& options) {
  if (options.spin_us >= 0) return std::min(options.spin_us, platform::kMaxSpinUs);
  int us = 0;
  if (platform::ParseSpinUs(std::getenv("ZENTHRA_UNIT_SPIN_US"), &us)) return us;
  return platform::DefaultSpinUs(kSpinUs);
}

bool LookFirst(int fd, int us, platform::LoadCheck& load, Backoff* backoff) {
  if (us <= 0) return false;
  if (!ignore_load.load(std::memory_order_relaxed) && !load.Spare()) return false;
  if (backoff->skip > 0) {
    --backoff->skip;
    return false;
  }
  if (platform::SpinUntilReadable(fd, us)) {
    backoff->next = 1;
    return true;
  }
  backoff->skip = backoff->next;
  backoff->next = std::min(2 * backoff->next, 64);
  return false;
}

Found& found() {
  static Found counts;
  return counts;
}

void IgnoreLoadForTesting(bool ignore) {
  ignore_load = ignore;
}

}  // namespace zenthra::waits
