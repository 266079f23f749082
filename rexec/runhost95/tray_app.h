// runhost95 put together: its log, the servings it keeps, the server, the notifiers that drive the
// server, and the window, made in the order each needs the other.
#pragma once

#include <cstdint>

#include "rexec/runhost95/main_window.h"
#include "rexec/runhost95/serving_driver.h"
#include "rexec/runhost95/serving_history.h"
#include "rexec/runhost95/trace_log_sink.h"
#include "rexec/runhost95/tray_server.h"

namespace rexec::runhost95 {

class TrayApp {
 public:
  // has_notification_area: as for MainWindow.
  TrayApp(uint16_t port, bool has_notification_area);
  TrayApp(const TrayApp&) = delete;
  TrayApp& operator=(const TrayApp&) = delete;

  // The window's start-up: the trace window, the icon, everything hidden.
  void StartUp() { window_.StartUp(); }
  // Listens, and shows in the notification area whether the server serves.
  bool StartListening();

  MainWindow& window() { return window_; }
  TrayServer& server() { return server_; }
  ServingHistory& servings() { return history_; }

 private:
  TraceLogSink log_;
  ServingHistory history_;
  TrayServer server_;
  ServingDriver driver_;
  MainWindow window_;
};

}  // namespace rexec::runhost95
