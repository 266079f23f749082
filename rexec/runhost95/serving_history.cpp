#include "rexec/runhost95/serving_history.h"

#include <cstdio>
#include <cstring>
#include <ctime>

namespace rexec::runhost95 {

namespace {

std::string LocalTime(std::chrono::system_clock::time_point at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm local{};
  localtime_r(&seconds, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  return text;
}

}  // namespace

ServingHistory::ServingHistory(size_t capacity) : capacity_(capacity > 0 ? capacity : 1) {}

void ServingHistory::Served(const rexec::ServingEvent& event) {
  if (rows_.size() >= capacity_) {
    if (listener_ != nullptr) listener_->WillDropOldest();
    rows_.pop_front();
    if (listener_ != nullptr) listener_->DroppedOldest();
  }
  if (listener_ != nullptr) listener_->WillAppend(rows_.size());
  rows_.push_back(event);
  if (listener_ != nullptr) listener_->Appended();
}

void ServingHistory::ProcessEnded(uint32_t token, rexec::ServingEnd end, int status) {
  for (size_t i = rows_.size(); i-- > 0;) {
    rexec::ServingEvent& row = rows_[i];
    if (row.token != token || row.end != rexec::ServingEnd::kStarted) continue;
    row.end = end;
    row.status = status;
    if (listener_ != nullptr) listener_->Changed(i);
    return;
  }
}

std::string ServingHistory::Cell(size_t index, ServingColumn column) const {
  const rexec::ServingEvent& event = rows_[index];
  switch (column) {
    case ServingColumn::kTime:
      return LocalTime(event.time);
    case ServingColumn::kPeer:
      return event.peer_ip + ":" + std::to_string(event.peer_port);
    case ServingColumn::kCommand:
      return event.command;
    case ServingColumn::kToken: {
      if (event.token == 0) return {};
      char text[16];
      std::snprintf(text, sizeof text, "%X", event.token);  // as the log's "PID:%X" lines show it
      return text;
    }
    case ServingColumn::kEnd:
      return ServingEndText(event);
  }
  return {};
}

const char* ServingColumnTitle(ServingColumn column) {
  switch (column) {
    case ServingColumn::kTime:
      return "Time";
    case ServingColumn::kPeer:
      return "Peer";
    case ServingColumn::kCommand:
      return "Command";
    case ServingColumn::kToken:
      return "Token";
    case ServingColumn::kEnd:
      return "End";
  }
  return "";
}

std::string ServingEndText(const rexec::ServingEvent& event) {
  using rexec::ServingEnd;
  switch (event.end) {
    case ServingEnd::kStarted:
      return "started";
    case ServingEnd::kKilled:
      return "killed";
    case ServingEnd::kRefused:
      return "refused: " + event.cause;
    case ServingEnd::kFailed:
      return "failed: " + event.cause;
    case ServingEnd::kExited:
      return "exit code " + std::to_string(event.status);
    case ServingEnd::kSignalled: {
      const char* abbrev = sigabbrev_np(event.status);
      return "signal " + std::to_string(event.status) + " (" +
             (abbrev != nullptr ? std::string("SIG") + abbrev : std::string("unknown signal")) + ")";
    }
  }
  return {};
}

}  // namespace rexec::runhost95
