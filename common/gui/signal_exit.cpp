// SIGINT and SIGTERM, delivered through the event loop.
#include "common/gui/signal_exit.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <csignal>

namespace common::gui {

namespace {

// The write end of the pair; the handler may only do async-signal-safe things, a write is one.
int signal_fd[2] = {-1, -1};

void OnSignal(int signal) {
  const unsigned char number = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t n = ::write(signal_fd[1], &number, 1);
}

}  // namespace

SignalExit::SignalExit(std::function<void(int)> on_signal, QObject* parent)
    : QObject(parent), on_signal_(std::move(on_signal)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signal_fd) != 0) return;
  notifier_ = new QSocketNotifier(signal_fd[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] {
    unsigned char number = 0;
    while (::read(signal_fd[0], &number, 1) == 1) on_signal_(number);
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

SignalExit::~SignalExit() {
  std::signal(SIGINT, SIG_DFL);
  std::signal(SIGTERM, SIG_DFL);
  for (int& fd : signal_fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace common::gui
