// A unit's 80 x 25 character screen with its cursor; also the 2008-byte image sent on refresh.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace common {

inline constexpr int kScreenColumns = 80;
inline constexpr int kScreenRows = 25;

struct ScreenBuffer {
  int32_t column;  // 0..79
  int32_t row;     // 0..24
  char cells[kScreenRows * kScreenColumns];  // line 0 first; an empty cell holds a blank

  char& cell(int c, int r) { return cells[r * kScreenColumns + c]; }
  char cell(int c, int r) const { return cells[r * kScreenColumns + c]; }
};
static_assert(sizeof(ScreenBuffer) == 2008);
static_assert(offsetof(ScreenBuffer, column) == 0);
static_assert(offsetof(ScreenBuffer, row) == 4);
static_assert(offsetof(ScreenBuffer, cells) == 8);

inline constexpr size_t kScreenBufferSize = sizeof(ScreenBuffer);

// A cleared buffer on the heap, owned by the caller.
std::unique_ptr<ScreenBuffer> ScreenBufferNew();

// All cells blank, cursor at column 0, line 0.
void ScreenBufferClear(ScreenBuffer* buffer);

// Writes a NUL-terminated text at the cursor: backspace steps back (at column 0 to column 0 of the
// line above) and blanks the cell; CR and LF each go to column 0 of the next line; every other byte
// is stored as it is. Wraps at column 80 and scrolls on line 25.
void ScreenBufferAppend(ScreenBuffer* buffer, const char* text);

// Lines 1..24 move up to 0..23 and line 24 is blanked; the cursor stays.
void ScreenBufferScroll(ScreenBuffer* buffer);

// Copies a 2008-byte image from outside over the buffer. The cursor is clamped into 0..79 and
// 0..24, so no later append can write outside the cells. False (buffer untouched) when the image
// is shorter than a buffer.
bool ScreenBufferLoad(ScreenBuffer* buffer, const void* image, size_t len);

}  // namespace common
