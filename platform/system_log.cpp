#include "platform/system_log.h"

#include <syslog.h>

namespace platform {

namespace {
// openlog keeps the pointer it is given, so the ident must outlive every later call.
std::string& Ident() {
  static std::string ident;
  return ident;
}
}  // namespace

void SystemLogOpen(const std::string& ident) {
  Ident() = ident;
  openlog(Ident().c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
}

void SystemLogWrite(SystemLogSeverity severity, std::string_view text) {
  int priority = LOG_INFO;
  if (severity == SystemLogSeverity::kWarning) priority = LOG_WARNING;
  if (severity == SystemLogSeverity::kError) priority = LOG_ERR;
  syslog(priority, "%.*s", static_cast<int>(text.size()), text.data());
}

void SystemLogClose() {
  closelog();
}

}  // namespace platform
