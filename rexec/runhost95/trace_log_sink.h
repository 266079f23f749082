// The tray server's log sink: every line, whatever its severity, goes to the trace window's log.
#pragma once

#include "rexec/log_sink.h"

namespace rexec::runhost95 {

class TraceLogSink : public rexec::LogSink {
 public:
  // Through TraceLog, so the line is cut to the trace log's 99 characters.
  void Write(rexec::Severity severity, std::string_view line) override;
};

}  // namespace rexec::runhost95
