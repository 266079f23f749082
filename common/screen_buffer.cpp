#include "common/screen_buffer.h"

#include <algorithm>
#include <cstring>

namespace common {

std::unique_ptr<ScreenBuffer> ScreenBufferNew() {
  auto buffer = std::make_unique<ScreenBuffer>();
  ScreenBufferClear(buffer.get());
  return buffer;
}

void ScreenBufferClear(ScreenBuffer* buffer) {
  std::memset(buffer->cells, ' ', sizeof buffer->cells);
  buffer->column = 0;
  buffer->row = 0;
}

void ScreenBufferScroll(ScreenBuffer* buffer) {
  std::memmove(buffer->cells, buffer->cells + kScreenColumns, (kScreenRows - 1) * kScreenColumns);
  std::memset(buffer->cells + (kScreenRows - 1) * kScreenColumns, ' ', kScreenColumns);
}

void ScreenBufferAppend(ScreenBuffer* buffer, const char* text) {
  int c = buffer->column;
  int r = buffer->row;
  for (const char* p = text; *p != '\0'; ++p) {
    const char ch = *p;
    if (ch == '\b') {
      if (--c < 0) {
        c = 0;
        if (--r < 0) r = 0;
      }
      buffer->cell(c, r) = ' ';
    } else if (ch == '\r' || ch == '\n') {
      c = 0;
      ++r;
    } else {
      buffer->cell(c, r) = ch;
      ++c;
    }
    if (c == kScreenColumns) {
      c = 0;
      ++r;
    }
    if (r == kScreenRows) {
      ScreenBufferScroll(buffer);
      r = kScreenRows - 1;
    }
  }
  buffer->column = c;
  buffer->row = r;
}

bool ScreenBufferLoad(ScreenBuffer* buffer, const void* image, size_t len) {
  if (len < sizeof(ScreenBuffer)) return false;
  std::memcpy(buffer, image, sizeof(ScreenBuffer));
  buffer->column = std::clamp<int32_t>(buffer->column, 0, kScreenColumns - 1);
  buffer->row = std::clamp<int32_t>(buffer->row, 0, kScreenRows - 1);
  return true;
}

}  // namespace common
