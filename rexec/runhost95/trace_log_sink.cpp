#include "rexec/runhost95/trace_log_sink.h"

#include <string>

#include "common/trace_log.h"

using namespace common;

namespace rexec::runhost95 {

void TraceLogSink::Write(rexec::Severity, std::string_view line) {
  const std::string text(line);
  TraceLog("%s", text.c_str());
}

}  // namespace rexec::runhost95
