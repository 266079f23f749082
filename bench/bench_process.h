// The unit processes of a benchmark: zenthra-bench-unit started with its arguments, its standard
// output read whole once it ends.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class UnitProcess {
 public:
  // Starts zenthra-bench-unit (found beside the running program) with args; exits on failure.
  explicit UnitProcess(const std::vector<std::string>& args);
  ~UnitProcess();
  UnitProcess(const UnitProcess&) = delete;
  UnitProcess& operator=(const UnitProcess&) = delete;

  // Everything it printed, once it has ended; false when it failed.
  bool Finish(std::string* out);

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
};

// The lines of a text as numbers.
std::vector<double> Numbers(const std::string& text);

}  // namespace bench
