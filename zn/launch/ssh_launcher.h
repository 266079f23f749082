// Units over ssh: `ssh -o BatchMode=yes -p PORT -l USER HOST` with a remote command that reports the
// unit's process id and execs it. The console's environment does not pass over ssh, so a unit's
// program is best named by its absolute path. The remote login shell must be a POSIX shell.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "zn/launch/tool_launcher.h"

namespace zn::launch {

class SshLauncher : public ToolLauncher {
 public:
  struct Options {
    std::string ssh = "ssh";
    // Put in front of ssh's own options, e.g. {"-F", config} for a private client configuration.
    std::vector<std::string> ssh_options;
    int connect_timeout_s = 10;
    int start_timeout_ms = 20000;
    int helper_timeout_ms = 10000;
  };
  SshLauncher() : SshLauncher(Options{}) {}
  explicit SshLauncher(Options options) : options_(std::move(options)) {}

  // The words of an ssh to the request's host running remote_command.
  std::vector<std::string> SshWords(const StartRequest& request, const std::string& remote_command) const;

  StartResult Start(const StartRequest& request) override;
  // Kills the remote process (and its process group) through a second ssh, then the local client:
  // killing the client alone would leave the unit running on its host.
  bool Kill(uint32_t token) override;

 private:
  Options options_;
  std::map<uint32_t, StartRequest> started_;
};

}  // namespace zn::launch
