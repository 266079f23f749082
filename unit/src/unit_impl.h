// What a Unit is behind its installed header: one connection to the queue server, its state and the
// exchanges every call is made of. Unit forwards each of its calls to the one of the same name here.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/framing.h"
#include "common/protocol.h"
#include "platform/spin_wait.h"
#include "unit/src/wait_spin.h"
#include "zenthra/unit.h"

namespace zenthra {

inline bool IsCommand(uint16_t code) {
  return code == common::MSG_RUN || code == common::MSG_PAUSE || code == common::MSG_STOP;
}

// A text with its zero byte, as the server takes names and screen text.
inline std::vector<char> WithZero(std::string_view text) {
  std::vector<char> out(text.begin(), text.end());
  out.push_back('\0');
  return out;
}

struct Unit::Impl {
  // One try of Register; *turned_away says the server had no connection to spare.
  static Status RegisterOnce(const UnitArgs& args, const in_addr& address, std::unique_ptr<Impl>* impl,
                             const Options& options, bool* turned_away);
  Impl();
  ~Impl();  // Close()
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  // The calls of Unit (calls.cpp).
  Status Send(uint16_t dst, const void* data, size_t len, uint16_t flags, StoreResult* why);
  Status Broadcast(const void* data, size_t len, StoreResult* why);
  Status Receive(uint16_t from, Packet* packet, Wait wait);
  Status Poll();
  Status Write(std::string_view text);
  Status ReportRunning();
  Status ReportPaused();
  Status ReportStopped(AfterReport after);
  Status Complete(AfterReport after);
  Status WaitForEnd();
  Status BarrierAnnounce(std::string_view name, std::span<const uint16_t> members);
  Status BarrierArrive();
  Status BarrierLeave();
  Status Barrier(std::string_view name, std::span<const uint16_t> members);
  Status ReadKey(int* key);
  Status ReadLine(std::string* line, size_t max_len);
  int Finish(Status last);
  void Close();

  // The exchange machinery (connection.cpp).
  // The next message from the server: one blocking receive when none is buffered yet.
  // timeout_ms < 0 waits as long as it takes.
  Status Read(common::Message* out, int timeout_ms);
  void LookBeforeReceive(bool parked);
  Status Fail(Status status);
  Status Usable(bool exchanging) const;
  Status Exchange(uint16_t code, uint16_t flags, uint16_t src, uint16_t dst, const void* payload, size_t len,
                  common::Message* reply);
  bool KeptForLater(const common::Message& m);
  Status TakeOwedAnswer(const common::Message& m);
  Status AwaitReply(common::Message* reply);
  Status AwaitOwedAnswers();
  Status AwaitParked(common::Message* next, bool stop_on_key, bool* got_key);
  Status AnswerWait();
  Status ReportParking(uint16_t code);
  Status OnCommand(uint16_t code);
  Status DrainCommands();
  Status RunningRaw();
  Status RunningAfterBarrier();
  Status Paused();
  Status Stop();
  Status AfterExchange(Status status);
  Status SendData(uint16_t code, uint16_t dst, const void* data, size_t len, uint16_t flags,
                  StoreResult* why);
  Status NextKey(int* key, bool* parked);

  // What one receive brought and is not read yet: a message, sometimes the start of the next.
  struct Input {
    uint8_t bytes[2 * common::kMaxMessageSize];
    size_t used = 0;
  };

  int fd_ = -1;
  uint16_t address_ = 0;
  uint16_t project_id_ = 0;
  std::string name_;
  std::string project_;
  Options options_;
  int spin_us_ = 0;               // the busy wait this connection uses
  waits::Backoff reply_backoff_;  // the looks of reply waits
  waits::Backoff park_backoff_;   // and those of parked waits
  Status broken_ = Status::kOk;   // set once the connection is unusable
  int owed_acks_ = 0;             // ACKs still to come for reports sent without waiting
  bool stopped_ = false;
  bool bye_ = false;
  bool completed_ = false;
  bool last_was_cr_ = false;  // so that a CR LF pair ends one line, not two
  std::deque<int> keys_;
  std::deque<uint16_t> commands_;  // console commands delivered while a reply was awaited
  std::unique_ptr<common::Message> msg_;
  std::unique_ptr<Input> in_;
  std::unique_ptr<platform::LoadCheck> load_;  // whether the machine has a processor to spare
};

}  // namespace zenthra
