// The server's clock: monotonic time for its deadlines and waits (start deadlines are wall-clock
// seconds, kept in supervision).
#pragma once

#include <chrono>
#include <cstdint>

namespace ztrqs {

inline int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

inline int64_t NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace ztrqs
