// runhost95: the remote-execute server in the notification area. runhost95 [PORT] (default 1999)
#include <QApplication>
#include <QSystemTrayIcon>
#include <csignal>
#include <cstdio>

#include "common/gui/help_words.h"
#include "common/gui/signal_exit.h"
#include "rexec/runhost95/command_ids.h"
#include "rexec/runhost95/command_line.h"
#include "rexec/runhost95/tray_app.h"

using namespace common::gui;
using namespace rexec::runhost95;

namespace {

constexpr char kUsage[] =
    "usage: runhost95 [PORT]\n"
    "Serves the remote-execute protocol from the notification area.\n"
    "  PORT       the TCP port to listen on: read as a decimal number, modulo 65536; 0, none or a\n"
    "             text that is no number means 1999\n"
    "  --help     this text\n"
    "  --version  the version\n"
    "Peers: those in ZENTHRA_REXEC_ALLOW (default 127.0.0.0/8). Any allowed host may run any command\n"
    "as the user runhost95 runs as. Qt's own options (-platform, -display, ...) are taken first.\n";

}  // namespace

int main(int argc, char** argv) {
  // Before Qt, so without a display; every other word is part of the port text.
  if (const auto code = AnswerHelpOrVersion(argc, argv, kUsage, "runhost95 " ZENTHRA_VERSION)) return *code;
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationName(QStringLiteral("runhost95"));
  // The window is hidden most of its life and the about box is its own; only Exit ends the program.
  QApplication::setQuitOnLastWindowClosed(false);
  // A client that goes away before its reply must not end the server.
  std::signal(SIGPIPE, SIG_IGN);

  const uint16_t port = rexec::runhost95::PortFromCommandLine(rexec::runhost95::CommandLineText(argc, argv));
  rexec::runhost95::TrayApp server(port, QSystemTrayIcon::isSystemTrayAvailable());
  rexec::runhost95::MainWindow& window = server.window();
  QObject::connect(&window, &rexec::runhost95::MainWindow::ended, &app, [] { QCoreApplication::exit(0); });
  // Ctrl+C in a terminal and a polite kill end the server as File > Exit does.
  SignalExit exit_on_signal([&window](int) { window.Command(IDM_EXIT); });
  server.StartUp();
  server.StartListening();
  const int code = QApplication::exec();
  server.server().StopListening();
  return code;
}
