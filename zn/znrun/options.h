// znrun's command line.
#pragma once

#include <string>
#include <vector>

namespace zn::znrun {

struct RunOptions {
  std::string project_file;
  int timeout_s = 0;  // 0 = no limit
  bool keep = false;
  bool attach = false;
  bool local = false;
  bool end = false;     // end a run of the project left behind, do not run it
  bool no_tag = false;  // the units' own output without the "[UNIT] " in front
  bool verbose = false;
  bool stop_on_deadlock = false;  // --on-deadlock=stop: a deadlock the queue server reports ends the run
  std::string trace_file;         // --trace: where the run's time line goes at its end; "" = nowhere
  bool help = false;
  bool version = false;
};

// Parses argv[1..]; false with a one-line reason in *error for bad input.
bool ParseRunOptions(const std::vector<std::string>& args, RunOptions* options, std::string* error);

// The --help text.
const char* RunUsage();

}  // namespace zn::znrun
