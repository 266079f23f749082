#include "rexec/runhost95/serving_driver.h"

#include <QSocketNotifier>
#include <QTimer>

namespace rexec::runhost95 {

ServingDriver::ServingDriver(TrayServer& server, QObject* parent) : QObject(parent), server_(server) {
  // Children that end are reaped as they end, not only at the next request, so none stays a zombie.
  if (server_.wait_fd() >= 0) {
    exit_notifier_ = new QSocketNotifier(server_.wait_fd(), QSocketNotifier::Read, this);
    connect(exit_notifier_, &QSocketNotifier::activated, this, [this] { server_.OnProcessExit(); });
  }
}

ServingDriver::~ServingDriver() {
  // The notifiers go before the server closes the descriptors they watch.
  delete accept_notifier_;
  delete exit_notifier_;
  for (auto& [fd, notifier] : connection_notifiers_) delete notifier;
}

bool ServingDriver::StartListening() {
  if (!server_.StartListening()) {
    server_.StopListening();
    return false;
  }
  delete accept_notifier_;
  accept_notifier_ = new QSocketNotifier(server_.listen_fd(), QSocketNotifier::Read, this);
  // Each connection is accepted at once and then read as its bytes come, beside the others, so a
  // silent peer holds up nobody; its own limits are kept by the timer.
  connect(accept_notifier_, &QSocketNotifier::activated, this, [this] {
    const int fd = server_.OnSocketEvent();
    for (int dropped : server_.TakeDropped()) ForgetConnection(dropped);
    if (fd >= 0) WatchConnection(fd);
    ArmServing();
  });
  if (connection_timer_ == nullptr) {
    connection_timer_ = new QTimer(this);
    connection_timer_->setSingleShot(true);
    connect(connection_timer_, &QTimer::timeout, this, [this] {
      for (int fd : server_.OnTimer()) ForgetConnection(fd);
      ArmServing();
    });
  }
  return true;
}

void ServingDriver::WatchConnection(int fd) {
  ForgetConnection(fd);
  auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
  connection_notifiers_[fd] = notifier;
  connect(notifier, &QSocketNotifier::activated, this, [this, fd] {
    if (server_.OnConnectionEvent(fd)) ForgetConnection(fd);
    ArmServing();
  });
}

void ServingDriver::ForgetConnection(int fd) {
  auto it = connection_notifiers_.find(fd);
  if (it == connection_notifiers_.end()) return;
  // It may be the notifier whose signal is being handled: it goes once the handling is over.
  it->second->setEnabled(false);
  it->second->deleteLater();
  connection_notifiers_.erase(it);
}

void ServingDriver::ArmServing() {
  if (connection_timer_ == nullptr) return;
  const int wait = server_.NextWaitMs();
  if (wait < 0)
    connection_timer_->stop();
  else
    connection_timer_->start(wait);
}

}  // namespace rexec::runhost95
