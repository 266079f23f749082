// A server program on a loopback port for a test or a benchmark: its output in a file that a failing
// test can print, started and waited for until it serves, ended by its pid.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "testkit/process.h"

namespace testkit {

// True when 127.0.0.1:port accepts a connection now.
bool Accepts(uint16_t port);

class ServerProcess {
 public:
  // Tells whether the server serves yet; nullptr: its port accepts a connection.
  using ServesCheck = std::function<bool(const ServerProcess& server)>;
  // A check that waits for a text in the output instead, for tests that count the server's
  // connections (a probe would be one of them).
  static ServesCheck Printed(const std::string& text);

  // Starts program with args and its stdout and stderr in log_path (a fresh file under /tmp, removed
  // again at the end, when empty), then waits up to timeout_ms until serves(*this) holds; ready() says
  // whether it did. Its stdin stays a pipe, for servers that read keys.
  ServerProcess(const std::string& program, const std::vector<std::string>& args, uint16_t port,
                const std::string& log_path = "", const ServesCheck& serves = nullptr,
                int timeout_ms = 10000);
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  // The running program: keys to its stdin, signals, its exit status.
  Process& process() { return *process_; }

  // Everything it has written so far.
  std::string Output() const;
  // The last max_bytes of the output under a heading that names the program, for a failure message.
  std::string Tail(size_t max_bytes = 20000) const;
  // Ends it by its pid; every wait of a peer on it ends with it.
  void Kill() { process_->Kill(); }

 private:
  std::string name_;
  uint16_t port_;
  std::string log_path_;
  bool own_log_ = false;
  bool ready_ = false;
  std::unique_ptr<Process> process_;
};

// ztrqs --port port (a free port when 0), once it accepts connections.
std::unique_ptr<ServerProcess> StartQueueServer(uint16_t port = 0, const std::string& log_path = "",
                                                const ServerProcess::ServesCheck& serves = nullptr);

// Puts the folder of this build's programs first on this process's PATH (unless it is first already),
// so the servers a test starts find the example programs by their bare names, as on a host set up as
// the README tells.
void BinFirstOnPath();

// RUNHOSTSV -go port (a free port when 0) after BinFirstOnPath, once it answers a kill request for the
// token 0, which it never issued.
std::unique_ptr<ServerProcess> StartRexecServer(uint16_t port = 0, const std::string& log_path = "");

}  // namespace testkit
