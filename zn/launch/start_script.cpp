#include "zn/launch/start_script.h"

#include "zn/launch/child_table.h"

namespace zn::launch {
namespace {

std::string Script(const std::string& program, const std::string& all_words) {
  return "command -v " + program + " >/dev/null 2>&1 || { printf '" + kScriptErrorPrefix +
         "cannot start %s: no such program\\n' " + program + " >&2; exit 127; }; echo " + kStartedMarker +
         " $$; exec " + all_words;
}

}  // namespace

std::string QuoteForShell(std::string_view word) {
  std::string quoted = "'";
  for (char c : word) {
    if (c == '\'')
      quoted += "'\\''";
    else
      quoted += c;
  }
  quoted += "'";
  return quoted;
}

std::string StartScriptForArguments() {
  return Script("\"$1\"", "\"$@\"");
}

std::string StartScriptForWords(const std::vector<std::string>& words) {
  std::string all;
  for (const std::string& w : words) {
    if (!all.empty()) all += ' ';
    all += QuoteForShell(w);
  }
  return Script(words.empty() ? std::string("''") : QuoteForShell(words.front()), all);
}

}  // namespace zn::launch
