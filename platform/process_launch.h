// Starting a program or a command text as a new process: the one place that sets up a spawn.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The words of a command text: blanks (space and tab) separate words, a pair of double quotes groups
// the text between them into the word (the quotes themselves are dropped, "" gives an empty word).
// An unterminated quote runs to the end of the text. Nothing else is special: no escapes, no
// variables, no globbing.
std::vector<std::string> SplitCommandText(std::string_view text);

// The directory part of a program word: everything up to and including its last '/', or empty when
// the word has none (the process then keeps the caller's working directory). "/" stays "/".
std::string ProgramDirectory(std::string_view program);

// Result of a start, for callers that report why it failed.
struct LaunchResult {
  pid_t pid = -1;  // -1 when the process was not started
  int error = 0;   // errno of the failing step when pid is -1
};

// Where a standard descriptor of the started process comes from: a descriptor of the caller (copied
// onto it), or one of these.
inline constexpr int kInheritFd = -1;  // the caller's own
inline constexpr int kNullFd = -2;     // /dev/null

// How a process is started. The defaults are what a remote-execute server gives the programs it
// starts for its peers.
struct LaunchOptions {
  // A session of its own, so a hang-up or a signal to the caller's group does not reach it. Without
  // one, own_group gives it a process group of its own, so a Ctrl+C at the caller's terminal does not.
  bool own_session = true;
  bool own_group = false;
  // Default signal dispositions and an empty signal mask, whatever the caller has blocked or ignored
  // (a server blocks signals for its signal thread; the started program must not inherit that).
  bool default_signals = true;
  int stdin_fd = kNullFd;
  int stdout_fd = kInheritFd;
  int stderr_fd = kInheritFd;
  // NAME=value entries added to the caller's environment, each replacing an inherited NAME.
  std::vector<std::string> env;
  // The working directory. Unset: a program word with a directory runs in that directory (a relative
  // one taken from the caller's working directory) when program_directory is set, and otherwise in
  // the caller's.
  std::optional<std::string> working_dir;
  bool program_directory = true;
};

// Starts the words as a process: words[0] is looked up on PATH when it has no '/'; the rest of the
// process is as the options say. No other descriptor of the caller is passed on (all of them are
// expected to be close-on-exec). The caller must reap the pid.
LaunchResult LaunchProcess(const std::vector<std::string>& words, const LaunchOptions& options = {});

// The caller's environment with the extra NAME=value entries, each replacing an inherited NAME.
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& extra);

}  // namespace platform
