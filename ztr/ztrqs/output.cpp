#include "ztr/ztrqs/output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "ztr/ztrqs/server.h"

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

// Formats straight into the pending text when it has room, so a line costs one vsnprintf.
void Emit(Server& s, size_t cap, bool newline, const char* format, va_list args) {
  Output& o = s.output;
  if (o.used + cap + 1 > sizeof o.pending) FlushOutput(s);
  int n = vsnprintf(o.pending + o.used, cap + 1, format, args);
  if (n < 0) return;
  size_t len = static_cast<size_t>(n) < cap ? static_cast<size_t>(n) : cap;
  o.used += len;
  if (newline) o.pending[o.used++] = '\n';
}

constexpr size_t kLineCap = 255;
constexpr size_t kPrintCap = 2303;

}  // namespace

void FlushOutput(Server& s) {
  WriteAll(s.output.pending, s.output.used);
  s.output.used = 0;
}

const char* Shown(const char* text, size_t n, char* out) {
  size_t i = 0;
  for (; i < n && text[i] != '\0'; ++i)
    out[i] = static_cast<unsigned char>(text[i]) < 0x20 || text[i] == 0x7F ? '?' : text[i];
  out[i] = '\0';
  return out;
}

void LogLine(Server& s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(s, kLineCap, true, format, args);
  va_end(args);
}

void Print(Server& s, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(s, kPrintCap, false, format, args);
  va_end(args);
}

void TraceLine(Server& s, const char* format, ...) {
  if (s.output.quiet) return;
  va_list args;
  va_start(args, format);
  Emit(s, kLineCap, true, format, args);
  va_end(args);
}

void TracePrint(Server& s, const char* format, ...) {
  if (s.output.quiet) return;
  va_list args;
  va_start(args, format);
  Emit(s, kPrintCap, false, format, args);
  va_end(args);
}

}  // namespace ztrqs
