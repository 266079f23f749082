// A raw remote-execute client for tests: builds start ("C" + text + NUL) and kill ("D" + 4-byte
// token) requests as the console does, sends any bytes at all, and reads back what the server answers
// before it closes.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace testkit {

struct RexecExchangeResult {
  bool connected = false;
  std::vector<uint8_t> reply;  // every byte received until the server closed or the time ran out
  bool closed = false;         // the server closed the connection within the time
};

std::string RexecStartRequest(const std::string& command_text);
std::string RexecKillRequest(uint32_t token);

// Connects to host:port, sends request (nothing when empty), half-closes when shutdown_write, and
// reads until the server closes, at most timeout_ms.
RexecExchangeResult RexecExchange(const std::string& host, uint16_t port, const std::string& request,
                                  bool shutdown_write = false, int timeout_ms = 5000);

// The reply value when exactly four bytes came, little-endian.
std::optional<uint32_t> DecodeRexecReply(const std::vector<uint8_t>& reply);

// A start or kill on 127.0.0.1 (or host): the decoded reply, nothing when the exchange failed.
std::optional<uint32_t> RexecStart(uint16_t port, const std::string& command_text,
                                   const std::string& host = "127.0.0.1");
std::optional<uint32_t> RexecKill(uint16_t port, uint32_t token, const std::string& host = "127.0.0.1");

// Waits until the process pid (a remote-execute server) has no children left, that is until every
// process it started has ended and been reaped by it. False when some remain after timeout_ms.
bool WaitNoChildren(int pid, int timeout_ms = 5000);

// The console's side of remote execution, for tests and benchmarks that start units through a
// remote-execute server: registers a project and its units with a queue server on 127.0.0.1 (of the
// network namespace of the constructing thread), answers every notification the server sends, keeps
// the states and screen text it reports, and announces remote starts with MSG_REXEC_TRY.
class RexecConsole {
 public:
  using Clock = std::chrono::steady_clock;
  struct UnitSpec {
    std::string name;
    uint16_t id;
  };

  RexecConsole(uint16_t queue_port, const std::string& project, const std::vector<UnitSpec>& units,
               int timeout_ms = 5000);
  ~RexecConsole();
  RexecConsole(const RexecConsole&) = delete;
  RexecConsole& operator=(const RexecConsole&) = delete;

  bool registered() const { return registered_; }
  uint16_t proid() const { return proid_; }

  // MSG_REXEC_TRY for a unit just started with token; the server's reply code.
  std::optional<uint16_t> RexecTry(uint16_t unit_id, uint32_t token);
  // A console command (MSG_BYE, MSG_RUN, ...) about a unit; the server's reply code.
  std::optional<uint16_t> Command(uint16_t code, uint16_t unit_id);

  // When the server first reported state for the unit at or after since; nothing within timeout_ms.
  std::optional<Clock::time_point> WaitState(uint16_t unit_id, uint8_t state, Clock::time_point since,
                                             int timeout_ms);
  bool WaitScreen(uint16_t unit_id, const std::string& needle, int timeout_ms);
  std::string Screen(uint16_t unit_id);
  std::string States(uint16_t unit_id);  // "START PENDING|STARTED|..." for messages

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  bool registered_ = false;
  uint16_t proid_ = 0;
};

}  // namespace testkit
