// SIGINT and SIGTERM turned into a call on the GUI thread: a program that lives in a window ends as its
// own Exit command does (servers it started are ended, the tray icon removed), not halfway.
#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace common::gui {

class SignalExit : public QObject {
  Q_OBJECT

 public:
  // From now on SIGINT and SIGTERM call on_signal (with the signal's number) from the event loop. One
  // instance per process; the signals go back to their defaults when it is destroyed.
  explicit SignalExit(std::function<void(int signal)> on_signal, QObject* parent = nullptr);
  ~SignalExit() override;

 private:
  std::function<void(int)> on_signal_;
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace common::gui
