#include "common/gui/screen_history.h"

#include <cstring>

namespace common::gui {

ScreenHistory::ScreenHistory() {
  ScreenBufferClear(&mirror_);
}

void ScreenHistory::Clear() {
  rows_.clear();
  ScreenBufferClear(&mirror_);
}

void ScreenHistory::Appended(const char* text, const ScreenBuffer& screen) {
  for (const char* p = text; *p != '\0'; ++p) {
    const char ch = *p;
    // The screen scrolls when the cursor leaves the last row: a line end, or a character in its last
    // column.
    const bool scrolls = mirror_.row == kScreenRows - 1 &&
                         (ch == '\r' || ch == '\n' || (ch != '\b' && mirror_.column == kScreenColumns - 1));
    if (scrolls) {
      std::string row(&mirror_.cells[0], kScreenColumns);
      row.erase(row.find_last_not_of(' ') + 1);
      rows_.push_back(std::move(row));
      ++added_;
      if (rows_.size() > kMaxRows) rows_.pop_front();
    }
    const char one[2] = {ch, '\0'};
    ScreenBufferAppend(&mirror_, one);
  }
  if (std::memcmp(&mirror_, &screen, sizeof mirror_) != 0) mirror_ = screen;
}

}  // namespace common::gui
