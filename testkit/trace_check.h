// Reads a Chrome Trace Event Format file as the trace viewers do and says what they would stumble
// over: fields an event must have, complete events that overlap on one thread, threads without names.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "testkit/json_reader.h"

namespace testkit {

struct TraceSpan {
  std::string name;
  double begin = 0;  // microseconds
  double end = 0;
};

struct TraceInstant {
  std::string name;
  double at = 0;
};

struct TraceCheck {
  std::vector<std::string> problems;  // empty for a trace the viewers take as meant
  std::string display_time_unit;
  std::map<int, std::string> process_names;           // pid -> name
  std::map<int, std::string> thread_names;            // tid -> name (one process is assumed)
  std::map<int, std::vector<TraceSpan>> spans;        // tid -> its "X" events, by begin
  std::map<int, std::vector<TraceInstant>> instants;  // tid -> its "i" events, in file order
};

// The file's text checked; a text that does not parse is one problem.
TraceCheck CheckTrace(const std::string& json);

}  // namespace testkit
