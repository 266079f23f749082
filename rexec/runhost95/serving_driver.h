// The event-loop side of runhost95's serving: the Qt notifiers that hand the listening socket's, each
// waiting connection's and the started processes' readiness to the TrayServer, and the one timer for
// the connections' limits. The window knows nothing of them; it only hears whether the server serves.
#pragma once

#include <QObject>
#include <map>

#include "rexec/runhost95/tray_server.h"

class QSocketNotifier;
class QTimer;

namespace rexec::runhost95 {

class ServingDriver : public QObject {
  Q_OBJECT

 public:
  // server must outlive the driver. Ended children are reaped as they end from now on.
  explicit ServingDriver(TrayServer& server, QObject* parent = nullptr);
  ~ServingDriver() override;

  // The server's StartListening, and StopListening when it failed (the program runs on without a
  // listening socket; the log says why). On success the socket's readiness is watched.
  bool StartListening();

 private:
  // A connection the server accepted waits for its request: its socket is watched from now on.
  void WatchConnection(int fd);
  void ForgetConnection(int fd);
  // After every serving step: the timer set to the next connection's limit.
  void ArmServing();

  TrayServer& server_;
  QSocketNotifier* accept_notifier_ = nullptr;
  QSocketNotifier* exit_notifier_ = nullptr;
  std::map<int, QSocketNotifier*> connection_notifiers_;  // by socket
  QTimer* connection_timer_ = nullptr;
};

}  // namespace rexec::runhost95
