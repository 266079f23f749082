// What a start of a unit's program came to: the token it got, or why it got none. The commands log
// the start in the trace; a front end that reports to a user reads this instead of the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zn::core {

// The server reads at most 255 bytes: the letter C and 254 characters of command text.
inline constexpr size_t kMaxCommandText = 254;

enum class StartCause {
  kStarted,            // the server replied a token
  kHostNotFound,       // the host name did not resolve
  kCommandTooLong,     // the command text did not fit the request; nothing was sent
  kNoConnection,       // connect failed (error holds errno: ECONNREFUSED, ETIMEDOUT, ...)
  kClosedBeforeReply,  // connected, then closed with no byte of reply (an allow-list refuses so)
  kNoReply,            // connected, but no whole reply within the bound or a receive error
  kNotExecuted,        // the server replied 0: it could not start the command
  kLauncherRefused,    // srun or ssh did not start it: text holds the tool's reason, error its errno
  kHubUnreachable,     // the hub's address cannot reach the unit's host: text says so; nothing started
};

struct StartResult {
  uint32_t token = 0;
  StartCause cause = StartCause::kNotExecuted;
  int error = 0;              // errno of kNoConnection and kNoReply, else 0
  std::string text;           // what the server or tool said of the failure, when it said anything
  size_t command_length = 0;  // kCommandTooLong: the length of the command text
  bool started() const { return cause == StartCause::kStarted; }
};

// The cause in words for a user, naming where: "connection refused by localhost:1999 (no
// remote-execute server there)". Empty for a start that succeeded.
std::string StartCauseText(const StartResult& result, const std::string& host, uint16_t port);

}  // namespace zn::core
