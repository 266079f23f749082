#include "rexec/runhost95/tray_app.h"

namespace rexec::runhost95 {

TrayApp::TrayApp(uint16_t port, bool has_notification_area)
    : server_(port, log_, &history_), driver_(server_), window_(port, has_notification_area, history_) {}

bool TrayApp::StartListening() {
  const bool serving = driver_.StartListening();
  window_.SetServing(serving);
  return serving;
}

}  // namespace rexec::runhost95
