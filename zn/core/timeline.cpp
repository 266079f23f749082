// The record of the run's past: per unit a ring of state intervals and one of marks.
#include "zn/core/timeline.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

#include "common/unit_definition.h"

using namespace common;

namespace zn::core {

const char* TimelineMarkName(TimelineMarkKind kind) {
  switch (kind) {
    case TimelineMarkKind::kStart:
      return "start";
    case TimelineMarkKind::kRun:
      return "run";
    case TimelineMarkKind::kPause:
      return "pause";
    case TimelineMarkKind::kStop:
      return "stop";
    case TimelineMarkKind::kBye:
      return "bye";
    case TimelineMarkKind::kKill:
      return "kill";
    case TimelineMarkKind::kExit:
      return "exit";
    case TimelineMarkKind::kSignal:
      return "signal";
    case TimelineMarkKind::kDropped:
      return "dropped oldest";
  }
  return "?";
}

bool TimelineActOfRequest(uint16_t code, TimelineMarkKind* kind) {
  switch (code) {
    case MSG_RUN:
      *kind = TimelineMarkKind::kRun;
      return true;
    case MSG_PAUSE:
      *kind = TimelineMarkKind::kPause;
      return true;
    case MSG_STOP:
      *kind = TimelineMarkKind::kStop;
      return true;
    case MSG_BYE:
      *kind = TimelineMarkKind::kBye;
      return true;
    default:
      return false;
  }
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
    : intervals_per_unit_(std::max<size_t>(intervals_per_unit, 1)),
      marks_per_unit_(std::max<size_t>(marks_per_unit, 1)),
      clock_(std::move(clock)) {}

void Timeline::SetClock(ClockFn clock) {
  clock_ = std::move(clock);
  origin_us_ = clock_();
}

void Timeline::Clear() {
  units_.clear();
  started_ = false;
  finished_ = false;
  finished_at_us_ = 0;
  ++generation_;
  ++revision_;
}

void Timeline::Begin(const Project& project) {
  Clear();
  origin_us_ = clock_();
  started_ = true;
  // Every unit is in its state from the run's very start, not from when its turn in this loop came.
  for (int i = 0; i < project.count; ++i) {
    TimelineUnit& unit = units_.emplace_back();
    unit.name.assign(project.units[i].name, strnlen(project.units[i].name, sizeof project.units[i].name));
    unit.intervals.push_back(TimelineInterval{project.units[i].state, 0, TimelineInterval::kOpenEnd});
  }
}

void Timeline::Finish() {
  if (!started_ || finished_) return;
  finished_at_us_ = Now();
  for (TimelineUnit& unit : units_)
    if (!unit.intervals.empty() && unit.intervals.back().open())
      unit.intervals.back().end_us = finished_at_us_;
  finished_ = true;
  ++revision_;
}

int64_t Timeline::Now() const {
  if (!started_) return 0;
  if (finished_) return finished_at_us_;
  return std::max<int64_t>(clock_() - origin_us_, 0);
}

int Timeline::AddUnit(const std::string& name, int state) {
  units_.emplace_back();
  const int index = UnitCount() - 1;
  units_.back().name = name;
  StateReported(index, name, state);
  return index;
}

void Timeline::RemoveUnit(int index) {
  if (index < 0 || index >= UnitCount()) return;
  units_.erase(units_.begin() + index);
  ++revision_;
}

const TimelineUnit* Timeline::Unit(int index) const {
  if (index < 0 || index >= UnitCount()) return nullptr;
  return &units_[static_cast<size_t>(index)];
}

TimelineUnit& Timeline::UnitAt(int index, const std::string& name) {
  if (index >= UnitCount()) units_.resize(static_cast<size_t>(index) + 1);
  TimelineUnit& unit = units_[static_cast<size_t>(index)];
  if (!name.empty()) unit.name = name;
  return unit;
}

void Timeline::StateReported(int index, const std::string& name, int state) {
  // Nothing between runs belongs to a run; kProjectUnits bounds what an index can grow the record to.
  if (!started_ || finished_ || index < 0 || index >= kProjectUnits) return;
  TimelineUnit& unit = UnitAt(index, name);
  if (!unit.intervals.empty() && unit.intervals.back().state == state) return;
  int64_t now = Now();
  if (!unit.intervals.empty()) {
    TimelineInterval& last = unit.intervals.back();
    now = std::max(now, last.begin_us);  // a clock that steps back never makes an interval negative
    last.end_us = now;
  }
  unit.intervals.push_back(TimelineInterval{state, now, TimelineInterval::kOpenEnd});
  if (unit.intervals.size() > intervals_per_unit_) {
    unit.intervals.pop_front();
    NoteDropped(unit, unit.intervals.front().begin_us);
  }
  ++revision_;
}

void Timeline::Mark(int index, TimelineMarkKind kind, int64_t value) {
  if (!started_ || finished_ || index < 0 || index >= kProjectUnits || kind == TimelineMarkKind::kDropped)
    return;
  TimelineUnit& unit = UnitAt(index, "");
  PushMark(unit, TimelineMark{kind, Now(), value});
  ++revision_;
}

void Timeline::Ended(int index, int exit_code) {
  if (exit_code < 0) return;
  // The launchers give an end by signal N as a shell does, 128 + N.
  if (exit_code > 128 && exit_code <= 128 + 64)
    Mark(index, TimelineMarkKind::kSignal, exit_code - 128);
  else
    Mark(index, TimelineMarkKind::kExit, exit_code);
}

void Timeline::PushMark(TimelineUnit& unit, const TimelineMark& mark) {
  unit.marks.push_back(mark);
  const bool has_dropped = unit.marks.front().kind == TimelineMarkKind::kDropped;
  if (unit.marks.size() - (has_dropped ? 1 : 0) <= marks_per_unit_) return;
  const auto oldest = unit.marks.begin() + (has_dropped ? 1 : 0);
  const int64_t since = oldest->at_us;
  unit.marks.erase(oldest);
  NoteDropped(unit, since);
}

void Timeline::NoteDropped(TimelineUnit& unit, int64_t since_us) {
  ++unit.dropped;
  if (unit.marks.empty() || unit.marks.front().kind != TimelineMarkKind::kDropped)
    unit.marks.push_front(TimelineMark{TimelineMarkKind::kDropped, since_us, 0});
  TimelineMark& dropped = unit.marks.front();
  dropped.at_us = std::max(dropped.at_us, since_us);
  dropped.value = static_cast<int64_t>(unit.dropped);
}

namespace {

// The states in which a unit's program is there and on its way, from its start to its completion.
bool IsLiveTime(int state) {
  return state >= UNIT_START_PENDING && state <= UNIT_SCANF && state != UNIT_START_TIMEOUT && state != 106 &&
         state != UNIT_COMPLETED;
}

}  // namespace

std::vector<UnitStateShares> StateShares(const Timeline& timeline) {
  const int64_t now = timeline.Now();
  std::vector<UnitStateShares> all;
  for (const TimelineUnit& unit : timeline.units()) {
    UnitStateShares s;
    s.name = unit.name;
    for (const TimelineInterval& in : unit.intervals) {
      const int64_t spent = std::max<int64_t>(in.EndOr(now) - in.begin_us, 0);
      if (IsLiveTime(in.state)) s.total_us += spent;
      switch (in.state) {
        case UNIT_RUNNING:
          s.running_us += spent;
          break;
        case UNIT_RECV_BLOCK:
          s.recv_block_us += spent;
          break;
        case UNIT_BARRIER:
          s.barrier_us += spent;
          break;
        case UNIT_SCANF:
          s.scanf_us += spent;
          break;
        case UNIT_PAUSED:
          s.paused_us += spent;
          break;
        default:
          break;
      }
    }
    all.push_back(std::move(s));
  }
  return all;
}

std::string StateSharesTable(const std::vector<UnitStateShares>& shares) {
  if (shares.empty()) return "";
  size_t width = 4;  // "unit"
  for (const UnitStateShares& s : shares) width = std::max(width, s.name.size());
  static const char* const kColumns[] = {"live", "running", "recv block", "barrier", "input", "paused"};
  constexpr size_t kCount = sizeof kColumns / sizeof kColumns[0];
  // Each column as wide as its heading and as "100.0%" or "9999.999 s".
  int widths[kCount] = {};
  std::string table = "unit" + std::string(width - 4, ' ');
  for (size_t k = 0; k < kCount; ++k) {
    widths[k] = std::max(static_cast<int>(std::strlen(kColumns[k])), k == 0 ? 10 : 6);
    char cell[32];
    std::snprintf(cell, sizeof cell, "  %*s", widths[k], kColumns[k]);
    table += cell;
  }
  table += "\n";
  for (const UnitStateShares& s : shares) {
    std::string line = s.name + std::string(width - s.name.size(), ' ');
    char cell[48];
    std::snprintf(cell, sizeof cell, "  %*.3f s", widths[0] - 2, static_cast<double>(s.total_us) / 1e6);
    line += cell;
    const int64_t parts[] = {s.running_us, s.recv_block_us, s.barrier_us, s.scanf_us, s.paused_us};
    for (size_t k = 1; k < kCount; ++k) {
      if (s.total_us > 0)
        std::snprintf(cell, sizeof cell, "  %*.1f%%", widths[k] - 1, 100.0 * s.Share(parts[k - 1]));
      else
        std::snprintf(cell, sizeof cell, "  %*s", widths[k], "-");
      line += cell;
    }
    table += line + "\n";
  }
  return table;
}

}  // namespace zn::core
