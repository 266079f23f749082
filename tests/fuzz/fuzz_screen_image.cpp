// A screen image from the queue server and the text after it: loaded and appended to without a write
// outside the cells, the cursor always on the screen.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/screen_buffer.h"

using namespace common;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto buffer = ScreenBufferNew();
  const size_t image = size < kScreenBufferSize ? size : kScreenBufferSize;
  ScreenBufferLoad(buffer.get(), data, image);
  const std::string text(reinterpret_cast<const char*>(data) + image, size - image);
  ScreenBufferAppend(buffer.get(), text.c_str());
  if (buffer->column < 0 || buffer->column >= kScreenColumns || buffer->row < 0 || buffer->row >= kScreenRows)
    abort();
  return 0;
}
