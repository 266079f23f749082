// Shared by the RUNHOSTSV tests: what both servers' tests use, and a RUNHOSTSV -go on a free port
// whose started probes are all killed by pid at the end.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "rexec/probe_support.h"
#include "testkit/free_port.h"
#include "testkit/process.h"

namespace rexec_test {

class Server {
 public:
  // RUNHOSTSV -go on a free port, started in dir, waited for until it listens.
  // With netns, the server runs inside that network namespace (ip netns exec keeps its pid).
  explicit Server(const std::string& dir, std::vector<std::string> extra_env = {},
                  const std::string& netns = "")
      : port_(testkit::FreePort()) {
    testkit::Process::Options options;
    options.env = std::move(extra_env);
    options.working_dir = dir;
    std::vector<std::string> args{"-go", std::to_string(port_)};
    std::string program = testkit::BinPath("RUNHOSTSV");
    if (!netns.empty()) {
      args.insert(args.begin(), {"netns", "exec", netns, program});
      program = "ip";
    }
    process_ = std::make_unique<testkit::Process>(program, args, options);
    started_ = process_->WaitFor("Started on port:").has_value();
  }
  // Probes still running are killed first, while the server lives to reap them.
  ~Server() {
    probes_.KillAll([](pid_t pid) { return WaitGone(pid, 2000); });
    process_.reset();
  }

  bool started() const { return started_; }
  uint16_t port() const { return port_; }
  testkit::Process& process() { return *process_; }
  // Remember a probe so it is killed at the end whatever the test did.
  void Track(pid_t pid) { probes_.Track(pid); }
  // The next output line that contains needle.
  std::optional<std::string> Line(const std::string& needle, int timeout_ms = 5000) {
    return process_->WaitFor(needle, timeout_ms);
  }

 private:
  uint16_t port_;
  std::unique_ptr<testkit::Process> process_;
  bool started_ = false;
  Probes probes_;
};

}  // namespace rexec_test
