// Serving the remote-execute protocol: one connection, one request of at most 255 bytes, one 4-byte
// little-endian reply (common/rexec_request.h has the bytes). "C" + command text starts the text as a
// process and answers its token (0 when nothing started); "D" + a 4-byte token kills that process and
// answers 1 (0 when the token is not a live one of this server). Anything else, and a request longer
// than 255 bytes, is answered with 0 and runs nothing. Connections are read without blocking, so a
// host serves many side by side and a silent peer delays nobody but itself.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "common/rexec_request.h"
#include "platform/peer_owner.h"
#include "rexec/allow_list.h"
#include "rexec/log_sink.h"
#include "rexec/process_table.h"
#include "rexec/serving_event.h"
#include "rexec/tagged_output.h"

namespace rexec {

inline constexpr uint16_t kDefaultPort = 1999;
// Room for a burst of connections between two turns of a server's loop. A connection that finds the
// queue full has its first packet dropped and tries again only a second later.
inline constexpr int kListenBacklog = 128;
inline constexpr size_t kRequestBufferSize = 256;
inline constexpr size_t kMaxRequestBytes = kRequestBufferSize - 1;
// How long a connected peer may take to send its whole request. Past that it gets no more time. Well
// under the console's own 3 s wait for a reply, so that a start that had to wait for a slot is still
// answered while the console waits.
inline constexpr int kRequestTimeoutMs = 1000;
// A request without its terminating NUL (from a client that sends none) is taken as complete once the
// peer has stayed quiet this long, so its segments are read as one.
inline constexpr int kRequestQuietMs = 200;
// Connections a host serves at once, and of them from one peer address.
inline constexpr size_t kMaxConnections = 64;
inline constexpr size_t kMaxConnectionsPerAddress = 8;

// Where the two servers differ in serving a connection.
enum class ServerKind {
  kTray,     // logs the accepted peer and the received bytes; a failed receive closes without reply
  kService,  // a failed receive is served as the empty request; an accept failure ends the listener
};

// The request as received: zeroed before each receive, byte 255 always 0, so it reads as a string.
struct RequestBuffer {
  uint8_t bytes[kRequestBufferSize] = {};
};

// Local users served besides the server's own user and root: a peer on this host runs programs
// with the server's rights, so the kernel is asked whose socket it is.
inline constexpr const char* kAllowUsersVariable = "ZENTHRA_REXEC_ALLOW_USERS";

struct ServeContext {
  ServerKind kind = ServerKind::kService;
  LogSink* log = nullptr;
  ProcessTable* processes = nullptr;
  const AllowList* allow = nullptr;                 // null: loopback only
  const platform::LocalUserList* local_users = nullptr;  // null: the server's own user and root
  TaggedOutput* output = nullptr;                   // null: started programs inherit our stdout and stderr
  ServingObserver* servings = nullptr;              // null: servings are only logged
  int request_timeout_ms = kRequestTimeoutMs;
  int request_quiet_ms = kRequestQuietMs;
};

// Who is served: the peers allowed by $ZENTHRA_REXEC_ALLOW and the local users named in
// $ZENTHRA_REXEC_ALLOW_USERS. A warning line for each allow-list entry that may not say what was meant,
// an error line for each entry left out, and the start-up line "Allowed peers: ...; local users: ...".
void LoadPeerRules(LogSink& log, AllowList* allow, platform::LocalUserList* local_users);

enum class ServeOutcome {
  kServed,        // a request was read (or failed to be read) and answered or closed as the kind says
  kRefused,       // the peer is not on the allow-list, or a local peer of another user, or the process
                  // has no descriptor left for it: closed unread, one line logged
  kNothing,       // nothing was pending after all, or the network dropped the connection before accept
  kAcceptFailed,  // accept failed on the listening socket itself: the host should stop listening
  kAccepted,      // (AcceptConnection only) the connection is open and waits for its request
};

// An accepted connection while its request comes in. The host polls fd for input and calls
// ContinueConnection on each readiness and once WaitMs has run out.
struct Connection {
  using Clock = std::chrono::steady_clock;
  int fd = -1;
  std::string peer_ip;
  int peer_port = 0;
  std::vector<uint8_t> received;  // at most one byte more than a request may have
  size_t received_count = 0;      // every byte read, kept or not
  bool ended = false;             // the peer shut down its sending side
  Clock::time_point deadline;     // the whole request must be in by then
  Clock::time_point last_byte;
  RequestBuffer buffer;  // the request as served, for the host's and the tests' eyes
};

// Accepts one pending connection on listen_fd (expected non-blocking). kAccepted: *out is open, its
// socket non-blocking; every other outcome leaves nothing open.
ServeOutcome AcceptConnection(int listen_fd, const ServeContext& context, Connection* out);

// Reads what has arrived without blocking. Once the request is complete, too long, failed or out of
// time, it is carried out and answered as the kind says and the socket closed: true. False: the
// connection still waits for bytes.
bool ContinueConnection(Connection& connection, const ServeContext& context);

// Milliseconds until ContinueConnection must look at the connection even without input (0 if now).
int WaitMs(const Connection& connection, const ServeContext& context);

// Closes a connection unanswered (the host is stopping).
void AbandonConnection(Connection& connection);

// Which open connection gives way to one just accepted from peer_ip: the oldest from the same
// address once that address has kMaxConnectionsPerAddress open, else the oldest of all once
// kMaxConnections are open; null while there is room. A peer that trickles bytes thus holds a
// slot for at most the request's time limit, and never keeps a newcomer waiting in the backlog.
const Connection* ConnectionToDrop(const std::vector<const Connection*>& open, const std::string& peer_ip);

// Ends a connection that gave way: one warning line, then as a failed receive would (the service
// answers 0, the tray server closes without a reply).
void DropConnection(Connection& connection, const ServeContext& context);

// Accepts one pending connection on listen_fd and serves it to the end, waiting for it alone; buffer
// receives the request as served.
ServeOutcome ServeConnection(int listen_fd, RequestBuffer& buffer, const ServeContext& context);

// Reaps the table's processes that have exited and logs each end it sees (informational for exit code
// 0, a warning otherwise): "PID:%X ended, exit code %d: %s" or "PID:%X ended by signal %d (%s): %s",
// with the token, the code or the signal and its name, and the command text. Both servers call it
// wherever they reap, so what became of a start is never lost with the process. Each end also goes to
// servings, when given.
void ReapProcesses(ProcessTable& processes, LogSink& log, ServingObserver* servings = nullptr);

// What carrying out a request gave: the reply value, and for a start that failed the system's
// error (0 when it gave none).
struct ExecuteResult {
  uint32_t reply = 0;
  int error = 0;
};

// Carries out the request and returns the reply value. Reaps exited children first (their ends going
// to servings, when given). With output, a started program's lines go there, tagged with its unit name.
ExecuteResult Execute(const common::RexecRequest& request, ProcessTable& processes, LogSink& log,
                      TaggedOutput* output = nullptr, ServingObserver* servings = nullptr);
uint32_t ExecuteRequest(const common::RexecRequest& request, ProcessTable& processes, LogSink& log,
                        TaggedOutput* output = nullptr);
// The same for a request in a buffer, read as the whole request (byte 255 is set to 0 first).
uint32_t ExecuteRequest(RequestBuffer& buffer, ProcessTable& processes, LogSink& log);

// The kill branch: 1 when the token's process was killed, else 0 (reply values the protocol fixes).
uint32_t DestroyProcess(uint32_t token, ProcessTable& processes);

}  // namespace rexec
