// Serving the remote-execute protocol: one connection, one request of at most 255 bytes, one 4-byte
// little-endian reply. "C" + command text starts the text as a process and answers its token (0 when
// nothing started); "D" + a 4-byte token kills that process and answers 1 (0 when the token is not a
// live one of this server). Anything else is answered with 0.
#pragma once

#include <cstdint>

#include "platform/process_launch.h"
#include "rexec/allow_list.h"
#include "rexec/log_sink.h"

namespace rexec {

inline constexpr uint16_t kDefaultPort = 1999;
inline constexpr int kListenBacklog = 4;
inline constexpr size_t kRequestBufferSize = 256;
inline constexpr size_t kMaxRequestBytes = kRequestBufferSize - 1;
// How long a connected peer may take to send its request. Past that the serving thread moves on.
inline constexpr int kRequestTimeoutMs = 3000;

// Where the two servers differ in serving a connection.
enum class ServerKind {
  kTray,     // logs the accepted peer and the received bytes; a failed receive closes without reply
  kService,  // a failed receive is served as the empty request; an accept failure ends the listener
};

// The request as received: zeroed before each receive, byte 255 always 0, so it reads as a string.
struct RequestBuffer {
  uint8_t bytes[kRequestBufferSize] = {};
};

struct ServeContext {
  ServerKind kind = ServerKind::kService;
  LogSink* log = nullptr;
  platform::ProcessTable* processes = nullptr;
  const AllowList* allow = nullptr;  // null: loopback only
  int request_timeout_ms = kRequestTimeoutMs;
};

enum class ServeOutcome {
  kServed,        // a request was read (or failed to be read) and answered or closed as the kind says
  kRefused,       // the peer is not on the allow-list: closed unread, one line logged
  kNothing,       // nothing was pending after all, or the network dropped the connection before accept
  kAcceptFailed,  // accept failed on the listening socket itself: the host should stop listening
};

// Accepts one pending connection on listen_fd (expected non-blocking) and serves it to the end.
ServeOutcome ServeConnection(int listen_fd, RequestBuffer& buffer, const ServeContext& context);

// Reaps the table's processes that have exited and logs each end it sees (informational for exit code
// 0, a warning otherwise): "PID:%X ended, exit code %d: %s" or "PID:%X ended by signal %d (%s): %s",
// with the token, the code or the signal and its name, and the command text. Both servers call it
// wherever they reap, so what became of a start is never lost with the process.
void ReapProcesses(platform::ProcessTable& processes, LogSink& log);

// Carries out the request in buffer and returns the reply value. Reaps exited children first.
uint32_t ExecuteRequest(RequestBuffer& buffer, platform::ProcessTable& processes, LogSink& log);

// The kill branch: 1 when the token's process was killed, else 0.
uint32_t DestroyProcess(uint32_t token, platform::ProcessTable& processes);

// Little-endian reply bytes and back.
void EncodeReply(uint32_t value, uint8_t out[4]);
uint32_t DecodeToken(const uint8_t in[4]);

}  // namespace rexec
