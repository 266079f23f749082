// What became of each connection a remote-execute server served, as a value a host can keep and
// show: the structured twin of the serving's log lines, so a host never has to read its own log to
// know what it did. The serving code reports through a ServingObserver the host gives (none: nothing
// reported); everything is called on the serving thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace rexec {

// How a serving ended, and later how the process it started ended.
enum class ServingEnd {
  kStarted,    // a start request ran its program; token is the process's
  kKilled,     // a kill request ended the process of token
  kRefused,    // the peer or its request was turned away before anything ran; cause says why
  kFailed,     // the request was read but could not be carried out; cause says why
  kExited,     // (a start, later) the process ended by itself with exit code `status`
  kSignalled,  // (a start, later) the process ended by signal `status`
};

struct ServingEvent {
  std::chrono::system_clock::time_point time;
  std::string peer_ip;
  int peer_port = 0;
  // The command text of a start as it may be shown: printable, secrets masked (ShownCommand);
  // empty for every other request.
  std::string command;
  uint32_t token = 0;  // the started or killed process's token, 0 for none
  ServingEnd end = ServingEnd::kFailed;
  std::string cause;  // kRefused, kFailed: why, in a few words
  int status = 0;     // kExited: the exit code; kSignalled: the signal
};

class ServingObserver {
 public:
  virtual ~ServingObserver() = default;
  // A connection's serving is over (also a refused one).
  virtual void Served(const ServingEvent& event) = 0;
  // A process a start made has ended: end is kExited or kSignalled with status.
  virtual void ProcessEnded(uint32_t token, ServingEnd end, int status) = 0;
};

// A start's command text as a table shows it and the log lines name it: made printable, and the
// value of every argument that names a secret ("password=...", "--passwd ...", "-pwd:...",
// "secret=...") replaced by "***", so a password given on a command line is never shown or logged.
std::string ShownCommand(std::string_view text);

}  // namespace rexec
