// The system log (syslog(3)): one program-wide ident, three severities.
#pragma once

#include <string>
#include <string_view>

namespace platform {

enum class SystemLogSeverity { kInfo, kWarning, kError };

// Opens the log under ident (kept for the program's life; the text is copied). Facility daemon.
void SystemLogOpen(const std::string& ident);

// Writes one entry at the severity (info, warning, err). The text is written as it is, never read as
// a format.
void SystemLogWrite(SystemLogSeverity severity, std::string_view text);

void SystemLogClose();

}  // namespace platform
