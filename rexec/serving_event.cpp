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
  // The words are cut as the started program gets them (blanks separate, double quotes group), so a
  // value after a tab or one quoted with a blank inside is hidden whole.
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  std::string out;
  bool hide_next = false;  // the word before was an option naming a secret, without its value
  size_t i = 0;
  while (i < text.size()) {
    if (blank(text[i])) {
      out += Printable(text.substr(i, 1));
      ++i;
      continue;
    }
    const size_t begin = i;
    std::string word;  // as the program gets it, quotes dropped
    for (bool quoted = false; i < text.size() && (quoted || !blank(text[i])); ++i) {
      if (text[i] == '"')
        quoted = !quoted;
      else
        word += text[i];
    }
    const std::string_view raw = text.substr(begin, i - begin);
    if (hide_next) {
      hide_next = false;
      out += kHidden;
      continue;
    }
    const bool option = !word.empty() && (word.front() == '-' || word.front() == '/');
    const size_t name_at = word.find_first_not_of("-/");
    const size_t separator = word.find_first_of("=:");
    const std::string_view name = name_at == std::string::npos
                                      ? std::string_view()
                                      : std::string_view(word).substr(name_at, separator - name_at);
    if (name.empty() || !NamesSecret(name) || (separator == std::string::npos && !option)) {
      out += Printable(raw);
      continue;
    }
    if (separator == std::string::npos) {
      out += Printable(raw);
      hide_next = true;
    } else {
      out += Printable(std::string_view(word).substr(0, separator + 1));
      if (separator + 1 < word.size()) out += kHidden;
    }
  }
  return out;
}

}  // namespace rexec
