// The rows that scrolled off the top of a unit's screen, kept by the console so the screen can be
// scrolled back. It follows the screen's own rules (screen_buffer.h) on a copy of the screen, so it
// knows which text made the screen scroll.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "common/screen_buffer.h"

namespace common::gui {

class ScreenHistory {
 public:
  static constexpr size_t kMaxRows = 1000;

  ScreenHistory();

  // Text that was just appended to `screen` (which now holds it). A screen that differs from what the
  // text alone gives (a refresh loaded a whole image meanwhile) is taken over as it is.
  void Appended(const char* text, const common::ScreenBuffer& screen);
  // Forgets every row (the screen was emptied).
  void Clear();

  // Oldest first; each row without its trailing blanks; at most kMaxRows.
  const std::deque<std::string>& rows() const { return rows_; }
  // Every row kept so far, also those dropped or cleared since: a view that holds on to a row counts
  // from it how far the newer rows have pushed it.
  long long added() const { return added_; }

 private:
  std::deque<std::string> rows_;
  long long added_ = 0;
  common::ScreenBuffer mirror_{};
};

}  // namespace common::gui
