// A raw remote-execute client for tests: builds start ("C" + text + NUL) and kill ("D" + 4-byte
// token) requests as the console does, sends any bytes at all, and reads back what the server answers
// before it closes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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

}  // namespace testkit
