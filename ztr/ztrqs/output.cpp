#include "ztr/ztrqs/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

namespace ztrqs {

namespace {

void WriteAll(const char* data, size_t n) {
  while (n > 0) {
    ssize_t r = write(STDOUT_FILENO, data, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // nobody reads the output any more; the server runs on
    data += r;
    n -= static_cast<size_t>(r);
  }
}

size_t Clamp(int n, size_t cap) {
  if (n < 0) return 0;
  return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

}  // namespace

void LogLine(const char* format, ...) {
  char line[257];
  va_list args;
  va_start(args, format);
  size_t n = Clamp(vsnprintf(line, 256, format, args), 256);
  va_end(args);
  line[n] = '\n';
  WriteAll(line, n + 1);
}

void Print(const char* format, ...) {
  char text[2304];
  va_list args;
  va_start(args, format);
  size_t n = Clamp(vsnprintf(text, sizeof text, format, args), sizeof text);
  va_end(args);
  WriteAll(text, n);
}

}  // namespace ztrqs
