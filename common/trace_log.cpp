#include "common/trace_log.h"

#include <cstdio>
#include <cstring>

namespace common {

void TraceLogStore::Append(const char* text) {
  if (count_ == kTraceLines) {
    std::memmove(lines_[0], lines_[1], sizeof(lines_[0]) * (kTraceLines - 1));
  } else {
    ++count_;
  }
  std::snprintf(lines_[count_ - 1], kTraceLineBytes, "%s", text);
  if (listener_) listener_();
}

void TraceLogStore::AppendV(const char* format, va_list args) {
  char text[kTraceLineBytes];
  std::vsnprintf(text, sizeof text, format, args);
  Append(text);
}

TraceLogStore& TraceLogInstance() {
  static TraceLogStore store;
  return store;
}

void TraceLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  TraceLogInstance().AppendV(format, args);
  va_end(args);
}

}  // namespace common
