// The servings runhost95 made, newest last, as the rows of the table its window shows: kept without
// Qt, bounded, and told of each change so a view can follow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

#include "rexec/serving_event.h"

namespace rexec::runhost95 {

enum class ServingColumn { kTime, kPeer, kCommand, kToken, kEnd };
inline constexpr int kServingColumns = 5;

// What a view of the history is told, before and after each change, in the order the changes
// happen: the oldest row may go to make room, then the new one is appended; a started row changes
// when its process ends.
class ServingHistoryListener {
 public:
  virtual ~ServingHistoryListener() = default;
  virtual void WillDropOldest() = 0;
  virtual void DroppedOldest() = 0;
  virtual void WillAppend(size_t row) = 0;
  virtual void Appended() = 0;
  virtual void Changed(size_t row) = 0;
};

class ServingHistory : public rexec::ServingObserver {
 public:
  // Enough for a day's starts of a big project; the trace window keeps only its last 100 lines.
  static constexpr size_t kDefaultCapacity = 500;

  explicit ServingHistory(size_t capacity = kDefaultCapacity);

  void Served(const rexec::ServingEvent& event) override;
  // The newest start row of token takes the process's end; nothing when the row is gone.
  void ProcessEnded(uint32_t token, rexec::ServingEnd end, int status) override;

  size_t size() const { return rows_.size(); }
  size_t capacity() const { return capacity_; }
  // Row 0 is the oldest kept.
  const rexec::ServingEvent& row(size_t index) const { return rows_[index]; }
  // One cell as the table shows it.
  std::string Cell(size_t index, ServingColumn column) const;

  // Null: nobody is told. The listener must outlive the history or be unset first.
  void SetListener(ServingHistoryListener* listener) { listener_ = listener; }

 private:
  size_t capacity_;
  std::deque<rexec::ServingEvent> rows_;
  ServingHistoryListener* listener_ = nullptr;
};

// "Time", "Peer", "Command", "Token", "End".
const char* ServingColumnTitle(ServingColumn column);

// The End column: "started" (and running), "killed", "refused: CAUSE", "failed: CAUSE",
// "exit code N", "signal N (SIGNAME)".
std::string ServingEndText(const rexec::ServingEvent& event);

}  // namespace rexec::runhost95
