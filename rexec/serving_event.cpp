#include "rexec/serving_event.h"

#include <algorithm>
#include <array>
#include <cctype>

#include "rexec/log_sink.h"

namespace rexec {

namespace {

constexpr std::string_view kHidden = "***";

// An argument name that says its value is a secret. Matched as a part of the name, any case, so
// "--db-password" and "PASSWD" count too.
bool NamesSecret(std::string_view name) {
  static constexpr std::array<std::string_view, 4> kSecretWords = {"pass", "pwd", "secret", "token"};
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::any_of(kSecretWords.begin(), kSecretWords.end(),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

}  // namespace

std::string ShownCommand(std::string_view text) {
  const std::string printable = Printable(text);
  std::string out;
  bool hide_next = false;  // the word before was an option naming a secret, without its value
  size_t i = 0;
  while (i < printable.size()) {
    if (printable[i] == ' ') {
      out += ' ';
      ++i;
      continue;
    }
    const size_t end = std::min(printable.find(' ', i), printable.size());
    const std::string_view word = std::string_view(printable).substr(i, end - i);
    i = end;
    if (hide_next) {
      hide_next = false;
      out += kHidden;
      continue;
    }
    const bool option = word.front() == '-' || word.front() == '/';
    const size_t name_at = word.find_first_not_of("-/");
    const size_t separator = word.find_first_of("=:");
    const std::string_view name =
        name_at == std::string_view::npos ? std::string_view() : word.substr(name_at, separator - name_at);
    if (name.empty() || !NamesSecret(name) || (separator == std::string_view::npos && !option)) {
      out += word;
      continue;
    }
    if (separator == std::string_view::npos) {
      out += word;
      hide_next = true;
    } else {
      out += word.substr(0, separator + 1);
      if (separator + 1 < word.size()) out += kHidden;
    }
  }
  return out;
}

}  // namespace rexec
