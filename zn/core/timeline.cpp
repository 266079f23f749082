#include "zn/core/timeline.h"

#include <chrono>
#include <sstream>
#include <utility>

const char* TimelineMarkName(TimelineMarkKind kind) {
  switch (kind) {
    case TimelineMarkKind::kStart: return "start";
    case TimelineMarkKind::kRun: return "run";
    case TimelineMarkKind::kPause: return "pause";
    case TimelineMarkKind::kStop: return "stop";
    case TimelineMarkKind::kBye: return "bye";
    case TimelineMarkKind::kKill: return "kill";
    case TimelineMarkKind::kExit: return "exit";
    case TimelineMarkKind::kSignal: return "signal";
    case TimelineMarkKind::kDropped: return "dropped oldest";
  }
  return "?";
}

double UnitStateShares::Share(int64_t part_us) const {
  return total_us > 0 ? static_cast<double>(part_us) / static_cast<double>(total_us) : 0.0;
}

int64_t MonotonicMicros() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

Timeline::Timeline(size_t intervals_per_unit, size_t marks_per_unit, ClockFn clock)
    : intervals_per_unit_(intervals_per_unit), marks_per_unit_(marks_per_unit), clock_(std::move(clock)) {}

void Timeline::SetClock(ClockFn clock) {
  clock_ = std::move(clock);
  origin_us_ = clock_();
}

void Timeline::Begin(const Project& project) { (void)project; }
void Timeline::Clear() {}
int Timeline::AddUnit(const std::string& name, int state) {
  (void)name;
  (void)state;
  return -1;
}
void Timeline::StateReported(int index, const std::string& name, int state) {
  (void)index;
  (void)name;
  (void)state;
}
void Timeline::Mark(int index, TimelineMarkKind kind, int64_t value) {
  (void)index;
  (void)kind;
  (void)value;
}
void Timeline::Ended(int index, int exit_code) {
  (void)index;
  (void)exit_code;
}
int64_t Timeline::Now() const { return 0; }
const TimelineUnit* Timeline::Unit(int index) const {
  (void)index;
  return nullptr;
}
TimelineUnit& Timeline::UnitAt(int index, const std::string& name) {
  (void)index;
  (void)name;
  return units_.front();
}
void Timeline::NoteDropped(TimelineUnit& unit, int64_t since_us) {
  (void)unit;
  (void)since_us;
}
void Timeline::PushMark(TimelineUnit& unit, const TimelineMark& mark) {
  (void)unit;
  (void)mark;
}

std::vector<UnitStateShares> StateShares(const Timeline& timeline) {
  (void)timeline;
  return {};
}
std::string StateSharesTable(const std::vector<UnitStateShares>& shares) {
  (void)shares;
  return "";
}
void WriteTraceJson(const Timeline& timeline, const std::string& project_name, std::ostream& out) {
  (void)timeline;
  (void)project_name;
  out << "{}";
}
std::string TraceJson(const Timeline& timeline, const std::string& project_name) {
  std::ostringstream out;
  WriteTraceJson(timeline, project_name, out);
  return out.str();
}
std::string TraceFileProblem(const std::string& path) {
  (void)path;
  return "";
}
bool WriteTraceFile(const Timeline& timeline, const std::string& project_name, const std::string& path,
                    std::string& error) {
  (void)timeline;
  (void)project_name;
  (void)path;
  error = "not written";
  return false;
}
