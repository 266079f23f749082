// The console's side of the queue protocol for tests and benchmarks: registers a project and its units
// with a queue server on 127.0.0.1 (of the network namespace of the constructing thread), answers every
// notification the server sends, keeps the states and screen text it reports, and sends the console's
// commands, keys and remote-start announcements.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace testkit {

class RawConsole {
 public:
  using Clock = std::chrono::steady_clock;
  struct UnitEntry {
    std::string name;
    uint16_t id;
  };

  // Registration happens here, in the caller's thread; then a reader thread answers notifications.
  RawConsole(uint16_t queue_port, const std::string& project, const std::vector<UnitEntry>& units,
             int timeout_ms = 5000);
  ~RawConsole();
  RawConsole(const RawConsole&) = delete;
  RawConsole& operator=(const RawConsole&) = delete;

  bool registered() const { return registered_; }
  uint16_t proid() const { return proid_; }

  // A console command (MSG_BYE, MSG_RUN, ...) about a unit; the server's reply code. Send one only while
  // the server waits for no answer from this console (after the last notification the previous step
  // caused), since it would take the command for that answer.
  std::optional<uint16_t> Command(uint16_t code, uint16_t unit_id, int timeout_ms = 10000);
  // MSG_REXEC_TRY for a unit just started with token; the server's reply code.
  std::optional<uint16_t> RexecTry(uint16_t unit_id, uint32_t token, int timeout_ms = 10000);
  // A key typed into the unit's screen.
  void Key(uint16_t unit_id, int32_t key);

  // Waits until the unit reaches state after the state last waited for this way, so that successive
  // waits check the order of the notifications.
  bool WaitState(uint16_t unit_id, uint8_t state, int timeout_ms = 10000);
  // When the server first reported state for the unit at or after since; nothing within timeout_ms.
  std::optional<Clock::time_point> WaitState(uint16_t unit_id, uint8_t state, Clock::time_point since,
                                             int timeout_ms);
  bool WaitScreen(uint16_t unit_id, const std::string& needle, int timeout_ms = 10000);
  std::string Screen(uint16_t unit_id);
  std::string States(uint16_t unit_id);  // "START PENDING|STARTED|..." for messages
  size_t ScreenMessages(uint16_t unit_id);
  // A relayed screen text came without the unit's zero byte counted in its length.
  bool unterminated_screen_text();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool registered_ = false;
  uint16_t proid_ = 0;
};

}  // namespace testkit
