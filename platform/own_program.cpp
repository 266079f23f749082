#include "platform/own_program.h"

#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

std::string OwnProgramPath(int* error) {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path);
  // A path of PATH_MAX bytes or more may have been cut: no answer is better than a wrong one.
  if (n <= 0 || static_cast<size_t>(n) >= sizeof path) {
    if (error != nullptr) *error = n < 0 ? errno : ENAMETOOLONG;
    return {};
  }
  return std::string(path, static_cast<size_t>(n));
}

std::string OwnDirectory() {
  const std::string self = OwnProgramPath();
  if (self.empty()) return "./";
  return self.substr(0, self.rfind('/') + 1);
}

}  // namespace platform
