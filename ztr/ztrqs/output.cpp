#include "ztr/ztrqs/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace ztrqs {

namespace {

// Text of the current step, written out before the server waits for anything.
char g_pending[16384];
size_t g_used = 0;

void WriteAll(const char* data, size_t n) {
  while (n > 0) {
    ssize_t r = write(STDOUT_FILENO, data, n);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;  // nobody reads the output any more; the server runs on
    data += r;
    n -= static_cast<size_t>(r);
  }
}

void Emit(const char* text, size_t n) {
  if (g_used + n > sizeof g_pending) FlushOutput();
  std::memcpy(g_pending + g_used, text, n);
  g_used += n;
}

size_t Clamp(int n, size_t cap) {
  if (n < 0) return 0;
  return static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap - 1;
}

}  // namespace

void FlushOutput() {
  WriteAll(g_pending, g_used);
  g_used = 0;
}

void LogLine(const char* format, ...) {
  char line[257];
  va_list args;
  va_start(args, format);
  size_t n = Clamp(vsnprintf(line, 256, format, args), 256);
  va_end(args);
  line[n] = '\n';
  Emit(line, n + 1);
}

void Print(const char* format, ...) {
  char text[2304];
  va_list args;
  va_start(args, format);
  size_t n = Clamp(vsnprintf(text, sizeof text, format, args), sizeof text);
  va_end(args);
  Emit(text, n);
}

}  // namespace ztrqs
