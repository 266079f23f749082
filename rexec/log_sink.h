// Where a remote-execute server's lines go. Each host gives its own sink: the service writes console
// lines or system-log entries, the tray server its trace window. Lines are printf-formatted and cut
// to kMaxLogLine characters.
#pragma once

#include <string>
#include <string_view>

namespace rexec {

enum class Severity { kInfo, kWarning, kError };

inline constexpr size_t kMaxLogLine = 255;

class LogSink {
 public:
  virtual ~LogSink() = default;
  // One finished line, without a newline.
  virtual void Write(Severity severity, std::string_view line) = 0;

  void Logf(Severity severity, const char* format, ...) __attribute__((format(printf, 3, 4)));
};

// Text from a peer made safe for a log line: control characters and bytes above 0x7e become '?', so
// a peer cannot start forged lines or send terminal escapes.
std::string Printable(std::string_view text);

}  // namespace rexec
