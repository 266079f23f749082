// Texts inside fixed-size fields: cut to the field, always terminated.
#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>

namespace common {

// Copies text into a field of N bytes: at most N - 1 characters, then a zero byte, the rest zeroed.
template <size_t N>
void CopyField(char (&field)[N], std::string_view text) {
  size_t n = text.size() < N - 1 ? text.size() : N - 1;
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// The text of a field up to its first zero byte; a field without one yields all N bytes.
template <size_t N>
std::string FieldText(const char (&field)[N]) {
  return std::string(field, strnlen(field, N));
}

}  // namespace common
