// runhost95: the remote-execute server in the notification area. runhost95 [PORT] (default 1999)
#include <QApplication>
#include <QSystemTrayIcon>
#include <csignal>

#include "common/gui/signal_exit.h"
#include "rexec/server/command_ids.h"
#include "rexec/server/command_line.h"
#include "rexec/server/main_window.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationName(QStringLiteral("runhost95"));
  // The window is hidden most of its life and the about box is its own; only Exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  // A client that goes away before its reply must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  const uint16_t port = runhost95::PortFromCommandLine(runhost95::CommandLineText(argc, argv));
  runhost95::MainWindow window(port, QSystemTrayIcon::isSystemTrayAvailable());
  QObject::connect(&window, &runhost95::MainWindow::ended, &app, [] { QCoreApplication::exit(0); });
  // Ctrl+C in a terminal and a polite kill end the server as File > Exit does.
  SignalExit exit_on_signal([&window](int) { window.Command(IDM_EXIT); });
  window.StartUp();
  window.StartListening();
  const int code = QApplication::exec();
  window.server().StopListening();
  return code;
}
