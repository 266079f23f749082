// The unit processes of a benchmark: zenthra-bench-unit (or another build's, or another contender's
// program) started with its arguments, its standard output read whole once it ends, and the
// processor time it used.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

class UnitProcess {
 public:
  // Starts zenthra-bench-unit (found beside the running program) with args; exits on failure.
  explicit UnitProcess(const std::vector<std::string>& args);
  // Starts program with args.
  UnitProcess(const std::string& program, const std::vector<std::string>& args);
  ~UnitProcess();
  UnitProcess(const UnitProcess&) = delete;
  UnitProcess& operator=(const UnitProcess&) = delete;

  // Everything it printed, once it has ended; false when it failed.
  bool Finish(std::string* out);
  // User and system time it used, in seconds, once Finish returned.
  double cpu_seconds() const { return cpu_seconds_; }

  // zenthra-bench-unit beside the running program.
  static const std::string& OwnUnitProgram();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  double cpu_seconds_ = 0;
};

// The lines of a text as numbers.
std::vector<double> Numbers(const std::string& text);

}  // namespace bench
