// The few shell words that stand between a tool and the unit: they check that the program exists,
// print the start marker with the process id the unit will have, and exec the unit in their place.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zn::launch {

// What the script prints on stderr, before this, when the unit's program is not there.
inline constexpr const char* kScriptErrorPrefix = "zenthra-unit: ";

// The word in single quotes for a POSIX shell, each embedded quote as '\'' : the shell takes it as
// one literal word whatever it holds.
std::string QuoteForShell(std::string_view word);

// For `sh -c SCRIPT NAME WORDS...`: the words arrive as the script's arguments.
std::string StartScriptForArguments();
// For a shell that gets one command text (ssh's remote command): the words are quoted into it.
std::string StartScriptForWords(const std::vector<std::string>& words);

}  // namespace zn::launch
