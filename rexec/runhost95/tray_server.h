// The serving side of runhost95 without its windows: the listening socket with the tray server's own
// set-up lines, the connections it serves side by side, and the reaping of the processes it started.
// The window watches listen_fd(), each waiting connection's socket and wait_fd(), and calls
// OnSocketEvent, OnConnectionEvent, OnTimer and OnProcessExit; everything runs on the caller's one
// thread, and none of them blocks.
#pragma once

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

#include "rexec/allow_list.h"
#include "rexec/connection.h"
#include "rexec/log_sink.h"
#include "rexec/process_table.h"
#include "rexec/serving_event.h"

namespace rexec::runhost95 {

class TrayServer {
 public:
  // log, and servings when given, must outlive the server; servings hears how each serving ended.
  TrayServer(uint16_t port, rexec::LogSink& log, rexec::ServingObserver* servings = nullptr);
  ~TrayServer();  // StopListening; the started processes keep running
  TrayServer(const TrayServer&) = delete;
  TrayServer& operator=(const TrayServer&) = delete;

  // Creates, binds and arms the listening socket (non-blocking) and reads the allow-list
  // from the environment, logging each step. False after a failure, which is logged and leaves the
  // socket (if one was made) to StopListening.
  bool StartListening();
  // Closes the listening socket if one is open, and every connection still waiting, unanswered.
  void StopListening();

  // The listening socket reported readiness: logs "FD_ACCEPT" and accepts one pending connection.
  // Returns its socket when it waits for more of its request (the caller watches it for input), or
  // -1 when nothing was accepted or the request was in already and has been served.
  int OnSocketEvent();
  // The sockets of connections that OnSocketEvent closed to make room for a newcomer, since the last
  // call (the caller stops watching them).
  std::vector<int> TakeDropped() { return std::exchange(dropped_, {}); }
  // Input on a waiting connection's socket: reads it, and serves the request once it is whole. True
  // when the connection has ended and its socket is closed (the caller stops watching it).
  bool OnConnectionEvent(int fd);
  // The time given by NextWaitMs has come: serves or drops the connections whose limits ran out and
  // returns their closed sockets.
  std::vector<int> OnTimer();
  // Milliseconds until OnTimer is due, -1 while no connection waits.
  int NextWaitMs() const;
  size_t waiting_connections() const { return connections_.size(); }

  // wait_fd() is readable: a started process has ended; it is reaped, its end logged and its token
  // forgotten.
  void OnProcessExit();

  uint16_t port() const { return port_; }
  // -1 before StartListening and after StopListening.
  int listen_fd() const { return listen_fd_; }
  // Readable while an ended process waits to be reaped; -1 when the system gave none (the processes
  // are then reaped before each request).
  int wait_fd() const { return processes_.wait_fd(); }
  const rexec::ProcessTable& processes() const { return processes_; }

 private:
  uint16_t port_;
  rexec::ServeContext Context();

  rexec::LogSink& log_;
  rexec::ServingObserver* servings_;
  rexec::ProcessTable processes_;
  rexec::AllowList allow_;
  platform::LocalUserList local_users_;
  int listen_fd_ = -1;
  std::map<int, rexec::Connection> connections_;  // by socket
  std::vector<int> dropped_;
};

}  // namespace rexec::runhost95
