// What a trace viewer needs of each event, checked one event at a time, then per thread.
#include "testkit/trace_check.h"

#include <algorithm>

namespace testkit {

namespace {

bool IsNumber(const JsonValue& v) {
  return v.type == JsonValue::Type::kNumber;
}
bool IsString(const JsonValue& v) {
  return v.type == JsonValue::Type::kString;
}

}  // namespace

TraceCheck CheckTrace(const std::string& json) {
  TraceCheck check;
  std::string error;
  const auto doc = ParseJson(json, &error);
  if (!doc) {
    check.problems.push_back("not JSON: " + error);
    return check;
  }
  if (doc->type != JsonValue::Type::kObject || (*doc)["traceEvents"].type != JsonValue::Type::kArray) {
    check.problems.push_back("not an object with a traceEvents array");
    return check;
  }
  if (IsString((*doc)["displayTimeUnit"])) check.display_time_unit = (*doc)["displayTimeUnit"].text;
  const auto& events = (*doc)["traceEvents"].items;
  for (size_t k = 0; k < events.size(); ++k) {
    const JsonValue& e = events[k];
    const std::string where = "event " + std::to_string(k);
    if (e.type != JsonValue::Type::kObject) {
      check.problems.push_back(where + " is not an object");
      continue;
    }
    bool whole = IsString(e["name"]) && IsString(e["ph"]) && IsNumber(e["ts"]) && IsNumber(e["pid"]) &&
                 IsNumber(e["tid"]);
    if (!whole) {
      check.problems.push_back(where + " lacks one of name, ph, ts, pid, tid");
      continue;
    }
    const std::string& name = e["name"].text;
    const std::string& ph = e["ph"].text;
    const double ts = e["ts"].number;
    const int pid = static_cast<int>(e["pid"].number);
    const int tid = static_cast<int>(e["tid"].number);
    if (ts < 0) check.problems.push_back(where + " has a negative ts");
    if (ph == "X") {
      if (!IsNumber(e["dur"]) || e["dur"].number < 0) {
        check.problems.push_back(where + " (X) has no dur of 0 or more");
        continue;
      }
      check.spans[tid].push_back(TraceSpan{name, ts, ts + e["dur"].number});
    } else if (ph == "i" || ph == "I") {
      if (e.Has("s") &&
          (!IsString(e["s"]) || (e["s"].text != "t" && e["s"].text != "p" && e["s"].text != "g")))
        check.problems.push_back(where + " (i) has a scope other than t, p or g");
      check.instants[tid].push_back(TraceInstant{name, ts});
    } else if (ph == "M") {
      const std::string& value = e["args"]["name"].text;
      if (name == "process_name" || name == "thread_name") {
        if (!IsString(e["args"]["name"])) check.problems.push_back(where + " (M) has no args.name");
        if (name == "process_name")
          check.process_names[pid] = value;
        else
          check.thread_names[tid] = value;
      }
    } else {
      check.problems.push_back(where + " has the phase '" + ph + "', not one this trace uses");
    }
  }
  for (auto& [tid, list] : check.spans) {
    std::sort(list.begin(), list.end(),
              [](const TraceSpan& a, const TraceSpan& b) { return a.begin < b.begin; });
    for (size_t k = 1; k < list.size(); ++k)
      if (list[k].begin < list[k - 1].end)
        check.problems.push_back("thread " + std::to_string(tid) + ": " + list[k].name + " at " +
                                 std::to_string(list[k].begin) + " overlaps " + list[k - 1].name);
    if (check.thread_names.count(tid) == 0)
      check.problems.push_back("thread " + std::to_string(tid) + " has no name");
  }
  return check;
}

}  // namespace testkit
