// The table of process tokens a remote-execute server hands out for the processes it started.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "platform/pidfd.h"

namespace rexec {

// Processes started for remote peers, each known by a token: a random non-zero 32-bit value handed out
// once in the table's life and never again, so a stale token can never hit a newer process and a peer
// cannot guess the token of a process another peer started. A token maps
// to a pidfd, so a signal can only reach the process that was started, never a later owner of its pid.
// Exited children are reaped by Reap() and their tokens forgotten. Not thread-safe: one owner thread.
class ProcessTable {
 public:
  ProcessTable() = default;
  ~ProcessTable();  // closes the pidfds; the processes keep running
  ProcessTable(const ProcessTable&) = delete;
  ProcessTable& operator=(const ProcessTable&) = delete;

  // Splits and starts the command text. Returns the new token, or 0 when nothing was started (empty
  // text, program not found or not executable, directory missing, no random token to be had); *error
  // then holds the reason when error is not null.
  // output_fd, when not negative, becomes the process's stdout and stderr (else it inherits ours).
  uint32_t Start(std::string_view command_text, int* error = nullptr, int output_fd = -1);

  // Sends SIGKILL to the process of a token this table issued and that has not been killed yet, and
  // to its process group; true when the signal reached the process. Any other value (never issued, killed before, exited) is false.
  bool Kill(uint32_t token);

  // Reaps every started process that has exited and drops its token. Never blocks.
  void Reap();

  // A descriptor that becomes readable when a started process exits (poll it, then call Reap()).
  int wait_fd() const { return exits_.fd(); }

  size_t size() const { return entries_.size(); }
  // The pid behind a live token, -1 if none (for logs and tests).
  pid_t PidOf(uint32_t token) const;

 private:
  struct Entry {
    int pidfd = -1;
    pid_t pid = -1;
    bool killed = false;
  };

  void Drop(std::unordered_map<uint32_t, Entry>::iterator it);

  // A fresh token, or 0 with *error set when the system's random source failed.
  uint32_t NewToken(int* error);

  std::unordered_map<uint32_t, Entry> entries_;
  std::unordered_set<uint32_t> issued_;  // every token handed out, live or not
  platform::PidfdSet exits_;
};

}  // namespace rexec
