// Units as Slurm job steps: `srun --input=none -N1 -n1 -J PROJECT.UNIT [-w NODE] -- ...` with the
// console's environment, so a site's SLURM_* settings (partition, account, SLURM_JOB_ID,
// SLURM_OVERLAP) apply. srun's exit status is the unit's.
#pragma once

#include <map>
#include <string>

#include "zn/launch/tool_launcher.h"

namespace zn::launch {

class SrunLauncher : public ToolLauncher {
 public:
  struct Options {
    std::string srun = "srun";
    std::string scancel = "scancel";
    // How long a start waits for srun to run the unit, queue it or fail. Past it the unit counts as
    // started: the hub's start deadline takes over.
    int start_timeout_ms = 15000;
    int helper_timeout_ms = 10000;
  };
  SrunLauncher() : SrunLauncher(Options{}) {}
  explicit SrunLauncher(Options options) : options_(std::move(options)) {}

  // The words srun is started with.
  static std::vector<std::string> SrunWords(const std::string& srun, const StartRequest& request);

  StartResult Start(const StartRequest& request) override;
  // SIGKILL to srun (slurmstepd then ends the step), and the job cancelled while it is still queued,
  // so that it does not start later.
  bool Kill(uint32_t token) override;

 private:
  Options options_;
  std::map<uint32_t, std::string> job_names_;
};

}  // namespace zn::launch
