// The --local of znrun and zncon: a queue server and remote-execute servers of the run's own, on free
// ports chosen for it, in place of those the project names on this host; ended with the run. Servers
// already on the file's ports are never used: they may be someone else's. No Qt, so both front ends
// share it.
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zn/core/port_override.h"
#include "zn/core/project.h"

namespace zn::local {

// True when host resolves to an address of this host (loopback, or one a socket can be bound to).
bool IsLocalHost(const std::string& host);

class LocalServers {
 public:
  LocalServers() = default;
  ~LocalServers();  // StopAll
  LocalServers(const LocalServers&) = delete;
  LocalServers& operator=(const LocalServers&) = delete;

  // Starts `ztrqs --port P` when the project's queue server is on this host, and `RUNHOSTSV -go P` for
  // each distinct port of a unit whose host is this host, every P a free port chosen now, and waits
  // until each answers. False with the reason when one cannot be started or does not come up. Their
  // output goes to log (nullptr: discarded).
  bool Start(const core::Project& project, std::FILE* log, std::string* error);
  // The ports the run uses in place of the file's (none before Start).
  core::PortOverride Ports() const;
  // Ends every server started here (by its pid) and reaps it; closes their output pipes.
  void StopAll();

  // From the next Start on, the remote-execute servers write their standard output and error into a
  // pipe of their own (Server::output_fd, non-blocking, read by the owner) in place of log, and are
  // asked to tag what the units they start print ("[UNIT] text", ZENTHRA_REXEC_TAG_OUTPUT=1).
  void set_capture_rexec_output(bool capture) { capture_rexec_ = capture; }
  // From the next Start on, the servers end (by their stop signal) when this process does, even when
  // it is killed outright and cannot stop them. Not for a front end that may leave them up for units
  // the user keeps running.
  void set_end_with_this_process(bool end) { end_with_this_process_ = end; }

  struct Server {
    std::string what;  // "ztrqs --port 40123"
    pid_t pid = -1;
    int stop_signal = 0;
    bool rexec = false;
    uint16_t port = 0;       // the port it serves on
    uint16_t file_port = 0;  // the port the project file names for it
    int output_fd = -1;      // the read end of its output when captured, else -1
  };
  const std::vector<Server>& servers() const { return servers_; }
  std::vector<Server>& servers() { return servers_; }

 private:
  bool Launch(const std::string& program, const std::vector<std::string>& args, bool rexec, std::FILE* log,
              int stop_signal, bool capture, std::string* error);
  // Launches the server on a free port and waits until it answers there, on another port when the
  // one chosen was taken meanwhile.
  bool StartOne(bool rexec, uint16_t file_port, std::FILE* log, std::string* error);

  in_addr hub_address_{};
  bool hub_local_ = false;

  std::vector<Server> servers_;
  bool capture_rexec_ = false;
  bool end_with_this_process_ = false;
};

}  // namespace zn::local
