#include "rexec/log_sink.h"

#include <cstdarg>
#include <cstdio>

namespace rexec {

void LogSink::Logf(Severity severity, const char* format, ...) {
  char line[kMaxLogLine + 1];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < kMaxLogLine ? static_cast<size_t>(n) : kMaxLogLine;
  Write(severity, std::string_view(line, len));
}

std::string Printable(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7e) c = '?';
  }
  return out;
}

}  // namespace rexec
