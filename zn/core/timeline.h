// The run's past: for every unit, the states it went through with the times the console learned them,
// the console's own acts on it and how its program ended. The map shows the present; this keeps what
// led there, for the time line window, the trace file and the end summary of znrun.
//
// Times are microseconds of monotonic time from the run's start (the last registration). Memory is
// bounded: each unit keeps at most a fixed number of intervals and of marks; when either ring is full
// the oldest entry goes and the unit's first mark becomes (or stays) a kDropped mark telling how much
// went and since when the record is whole.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "zn/core/project.h"

namespace zn::core {

// A span of time a unit spent in one state. end_us is kOpenEnd for the state it is in now.
struct TimelineInterval {
  static constexpr int64_t kOpenEnd = -1;
  int state = 0;  // UnitState value as reported
  int64_t begin_us = 0;
  int64_t end_us = kOpenEnd;
  bool open() const { return end_us == kOpenEnd; }
  // The end, or now for the state the unit is still in.
  int64_t EndOr(int64_t now_us) const { return open() ? now_us : end_us; }
};

// What a mark stands for: one of the console's acts on the unit, the end of its program, or the
// record's own note that the oldest entries were dropped.
enum class TimelineMarkKind : uint8_t {
  kStart,    // the console started the unit's program
  kRun,      // told it to run on
  kPause,    // told it to pause
  kStop,     // told it to stop
  kBye,      // told it BYE
  kKill,     // killed it through its remote-execute server or launcher
  kExit,     // its program ended with exit code value
  kSignal,   // its program ended by signal value
  kDropped,  // value entries older than at_us were dropped from this unit's record
};

// "start", "run", "pause", "stop", "bye", "kill", "exit", "signal", "dropped oldest".
const char* TimelineMarkName(TimelineMarkKind kind);
// The act a request to a unit is (MSG_RUN, MSG_PAUSE, MSG_STOP, MSG_BYE); false for other codes.
bool TimelineActOfRequest(uint16_t code, TimelineMarkKind* kind);

struct TimelineMark {
  TimelineMarkKind kind = TimelineMarkKind::kStart;
  int64_t at_us = 0;
  int64_t value = 0;  // exit code, signal number or count dropped; 0 for the acts
};

// A state as the record's readers name it: its name without the padding ("RECV BLOCK"), "state N" for
// a value without a name of its own.
std::string TimelineStateText(int state);
// A mark as the record's readers name it: "start", "exit code 3", "signal 9", "dropped oldest".
std::string TimelineMarkText(const TimelineMark& mark);

// One unit's record, in the order of the project's units.
struct TimelineUnit {
  std::string name;
  std::deque<TimelineInterval> intervals;  // oldest first, back() open while the run goes on
  std::deque<TimelineMark> marks;          // oldest first; a kDropped mark, if any, is front()
  size_t dropped = 0;                      // intervals and marks dropped so far
};

// How a unit spent the run: microseconds per state group, over the time its program was live (START
// PENDING through SCANF, COMPLETED excluded), so that the wait before its start and after its end
// does not water the shares down.
struct UnitStateShares {
  std::string name;
  int64_t total_us = 0;  // live, in the record kept; 0 for a unit that never started
  int64_t running_us = 0;
  int64_t recv_block_us = 0;
  int64_t barrier_us = 0;
  int64_t scanf_us = 0;  // waiting for input
  int64_t paused_us = 0;
  // part / total_us, 0 for an empty span.
  double Share(int64_t part_us) const;
};

inline constexpr size_t kTimelineIntervalsPerUnit = 4096;
inline constexpr size_t kTimelineMarksPerUnit = 1024;

// Microseconds of the system's monotonic clock, the record's default clock.
int64_t MonotonicMicros();

class Timeline {
 public:
  using ClockFn = std::function<int64_t()>;

  explicit Timeline(size_t intervals_per_unit = kTimelineIntervalsPerUnit,
                    size_t marks_per_unit = kTimelineMarksPerUnit, ClockFn clock = MonotonicMicros);

  // Tests drive time themselves; the origin moves to the clock's present.
  void SetClock(ClockFn clock);

  // A new run: everything is cleared, the origin is now, and each unit of the project starts an
  // interval in the state it has.
  void Begin(const Project& project);
  // Everything cleared, no units; not started.
  void Clear();
  // The run is over (the console left the queue server): open intervals end now, the present stays
  // there, and nothing more is recorded until the next Begin.
  void Finish();
  // Appends a unit that starts, now, an interval in state (before a run only its row); returns its
  // index.
  int AddUnit(const std::string& name, int state);
  // The unit at index left the project: its record goes and those after it move down one place, as
  // the project's units do.
  void RemoveUnit(int index);

  // A state report for the unit at index (its name as the console has it). A report repeating the
  // unit's present state changes nothing; an index beyond the units known grows the record.
  void StateReported(int index, const std::string& name, int state);
  // One of the console's acts, or a program's end (kExit or kSignal, the code or signal in value). A
  // kDropped mark is the record's own and ignored here.
  void Mark(int index, TimelineMarkKind kind, int64_t value = 0);
  // The unit's program ended: exit_code as the launchers give it (128 + N for signal N, -1 when it
  // could not be learned, which marks nothing).
  void Ended(int index, int exit_code);

  // --- what the view and the writers read ---
  bool started() const { return started_; }
  bool finished() const { return finished_; }
  // Microseconds from the run's start to the present (to its end once finished); 0 before a run.
  int64_t Now() const;
  int UnitCount() const { return static_cast<int>(units_.size()); }
  // nullptr for an index out of the record.
  const TimelineUnit* Unit(int index) const;
  const std::vector<TimelineUnit>& units() const { return units_; }
  // Grows with every change, so a view can tell whether it has to repaint.
  uint64_t revision() const { return revision_; }
  // Grows at every Begin and Clear: a view's scroll position belongs to one run.
  uint64_t generation() const { return generation_; }

 private:
  TimelineUnit& UnitAt(int index, const std::string& name);
  void NoteDropped(TimelineUnit& unit, int64_t since_us);
  void PushMark(TimelineUnit& unit, const TimelineMark& mark);

  size_t intervals_per_unit_;
  size_t marks_per_unit_;
  ClockFn clock_;
  int64_t origin_us_ = 0;
  bool started_ = false;
  bool finished_ = false;
  int64_t finished_at_us_ = 0;
  std::vector<TimelineUnit> units_;
  uint64_t revision_ = 0;
  uint64_t generation_ = 0;
};

// The shares of every unit, over the record up to its present.
std::vector<UnitStateShares> StateShares(const Timeline& timeline);
// The shares as a table with a heading, one line per unit: its live time, then percentages of it ("-"
// for a unit never live); "" without units.
std::string StateSharesTable(const std::vector<UnitStateShares>& shares);

// The record as a Chrome Trace Event Format JSON object: the project is one process (named after it),
// each unit one thread with a thread_name event, each interval one complete ("X") event named after its
// state, each mark an instant ("i") event on the unit's thread; open intervals end at the present.
void WriteTraceJson(const Timeline& timeline, const std::string& project_name, std::ostream& out);
std::string TraceJson(const Timeline& timeline, const std::string& project_name);
// Why the trace cannot go to path ("" when it can): its folder is missing or not writable, or it names
// something other than a writable regular file. Asked before a run, so a mistyped path loses nothing.
std::string TraceFileProblem(const std::string& path);
// Writes the trace to path through a file beside it that is renamed over it, so a failed write leaves
// what was there. false with the reason in error.
bool WriteTraceFile(const Timeline& timeline, const std::string& project_name, const std::string& path,
                    std::string& error);

}  // namespace zn::core
