// The --local of znrun and zncon: the queue server and remote-execute servers a project names on this
// host, started for the program's run when they do not answer yet, and ended with it. No Qt, so both
// front ends share it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "zn/core/project.h"

// True when host resolves to an address of this host (loopback, or one a socket can be bound to).
bool IsLocalHost(const std::string& host);

// The directory the running program (znrun, zncon) lies in, with a trailing '/'; the servers are
// looked for there first.
std::string OwnDirectory();

class LocalServers {
 public:
  LocalServers() = default;
  ~LocalServers();  // StopAll
  LocalServers(const LocalServers&) = delete;
  LocalServers& operator=(const LocalServers&) = delete;

  // Starts `ztrqs --port P` for the project's queue server and `RUNHOSTSV -go P` for each distinct
  // unit host and port, where the host is local and nothing answers on the port yet, and waits until
  // each answers. False with the reason when one cannot be started or does not come up. Their output
  // goes to log (nullptr: discarded).
  bool Start(const Project& project, std::FILE* log, std::string* error);
  // Ends every server started here (by its pid) and reaps it; closes their output pipes.
  void StopAll();

  // From the next Start on, the remote-execute servers write their standard output and error into a
  // pipe of their own (Server::output_fd, non-blocking, read by the owner) in place of log. The units
  // they start inherit it, so what the unit programs print outside the protocol comes there too.
  void set_capture_rexec_output(bool capture) { capture_rexec_ = capture; }

  struct Server {
    std::string what;  // "ztrqs --port 2001"
    pid_t pid = -1;
    int stop_signal = 0;
    bool rexec = false;
    uint16_t port = 0;
    int output_fd = -1;  // the read end of its output when captured, else -1
  };
  const std::vector<Server>& servers() const { return servers_; }
  std::vector<Server>& servers() { return servers_; }

 private:
  bool Launch(const std::string& program, const std::vector<std::string>& args, bool prepend_path,
              std::FILE* log, int stop_signal, bool capture, std::string* error);

  std::vector<Server> servers_;
  bool capture_rexec_ = false;
};
