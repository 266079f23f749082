#include "platform/end_with_parent.h"

#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace platform {

std::string EndWithParentEntry(int signal_number) {
  return std::string(kEndWithParentVariable) + "=" + std::to_string(getpid()) + ":" +
         std::to_string(signal_number);
}

bool EndWithParentFromEnvironment() {
  const char* value = std::getenv(kEndWithParentVariable);
  if (value == nullptr) return false;
  long parent = 0;
  int signal_number = 0;
  char tail = 0;
  const bool well_formed = std::sscanf(value, "%ld:%d%c", &parent, &signal_number, &tail) == 2 &&
                           parent > 0 && signal_number > 0 && signal_number < NSIG;
  unsetenv(kEndWithParentVariable);
  if (!well_formed) return false;
  if (prctl(PR_SET_PDEATHSIG, signal_number) != 0) return false;
  // The parent may have ended between the fork and the request: then no signal would ever come.
  if (getppid() != static_cast<pid_t>(parent)) raise(signal_number);
  return true;
}

}  // namespace platform
