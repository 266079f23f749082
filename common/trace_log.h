// The log of the GUI programs: the newest 100 lines of at most 99 characters each.
#pragma once

#include <cstdarg>
#include <functional>

namespace common {

inline constexpr int kTraceLines = 100;
inline constexpr int kTraceLineBytes = 100;  // 99 characters and the zero byte

class TraceLogStore {
 public:
  // Told of every stored line, after it is stored (the trace window scrolls and draws it).
  using Listener = std::function<void()>;

  // Stores the first 99 characters of text; a full store drops its oldest line.
  void Append(const char* text);
  void AppendV(const char* format, va_list args);

  int count() const { return count_; }
  // Slot 0 is the oldest line. REQUIRES: 0 <= i < count().
  const char* line(int i) const { return lines_[i]; }
  void set_listener(Listener listener) { listener_ = std::move(listener); }

 private:
  char lines_[kTraceLines][kTraceLineBytes] = {};
  int count_ = 0;
  Listener listener_;
};

// The process's one store, created empty at program start.
TraceLogStore& TraceLogInstance();

// printf-style: formats one line into the process's store.
void TraceLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace common
