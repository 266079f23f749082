// zncon: the console. zncon [--local] [PROJECT_FILE]
#include <QApplication>
#include <QCommandLineParser>
#include <QFile>
#include <cstdio>
#include <memory>
#include <string>

#include "common/gui/help_words.h"
#include "common/gui/signal_exit.h"
#include "zn/core/commands.h"
#include "zn/local/local_servers.h"
#include "zn/zncon/console_app.h"

using namespace common::gui;
using namespace zn::core;
using namespace zn::local;
using namespace zn::zncon;

namespace {

constexpr char kUsage[] =
    "usage: zncon [--local] [PROJECT_FILE]\n"
    "  PROJECT_FILE  the project file to open at start-up\n"
    "  --local       run on a queue server and remote-execute servers of its own, on free ports in place\n"
    "                of those the file names on this host (the file keeps its ports); they end with the\n"
    "                console\n"
    "  --help        this text\n"
    "  --version     the version\n"
    "Qt's own options (-platform, -display, ...) are taken first.\n";

}  // namespace

int main(int argc, char** argv) {
  // Before Qt, so without a display.
  if (const auto code = AnswerHelpOrVersion(argc, argv, kUsage, "zncon " ZENTHRA_VERSION)) return *code;
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  QApplication::setApplicationName("ZTRConsole");

  QCommandLineParser parser;
  const QCommandLineOption local_option(QStringLiteral("local"));
  parser.addOption(local_option);
  parser.addPositionalArgument(QStringLiteral("PROJECT_FILE"), QString());
  if (!parser.parse(QCoreApplication::arguments())) {
    std::fprintf(stderr, "zncon: %s\n%s", qPrintable(parser.errorText()), kUsage);
    return 2;
  }
  const bool local = parser.isSet(local_option);
  const QStringList paths = parser.positionalArguments();
  if (paths.size() > 1) {
    std::fprintf(stderr, "zncon: one project file at most\n%s", kUsage);
    return 2;
  }
  if (local && paths.isEmpty()) {
    std::fprintf(stderr, "zncon: --local needs the project file whose servers it starts\n%s", kUsage);
    return 2;
  }
  // Back to the bytes the file system has, whatever the locale made of them.
  const std::string path = paths.isEmpty() ? std::string() : QFile::encodeName(paths.first()).toStdString();

  ConsoleApp console;
  QObject::connect(&console.window(), &MainWindow::ended, &app, &QCoreApplication::quit);
  // Ctrl+C in the terminal and a polite kill end the console as File > Exit does, without a question
  // about units still running.
  bool signalled = false;
  SignalExit signals_exit([&console, &signalled](int) {
    signalled = true;
    console.window().EndOnSignal();
  });
  console.Start(path);

  std::unique_ptr<LocalServers> servers;
  if (local) {
    servers = std::make_unique<LocalServers>();
    std::string error;
    if (!servers->Start(console.console().project, nullptr, &error)) {
      console.view().MessageBox("ZN Console", "The local servers could not be started:\n" + error,
                                MsgIcon::kError, MsgButtons::kOk);
    }
    // The run's own servers stand in for the file's ports; the file keeps them.
    console.console().ports = servers->Ports();
  }
  const int code = QApplication::exec();
  const int left = console.console().units_left;
  if (servers && left > 0 && !signalled) {
    // Units the user chose to leave running need their queue server and remote-execute servers.
    std::fprintf(stderr, "zncon: %d unit%s left running; the local servers stay up:", left,
                 left == 1 ? "" : "s");
    for (const LocalServers::Server& s : servers->servers())
      std::fprintf(stderr, " %s (pid %d)", s.what.c_str(), s.pid);
    std::fputc('\n', stderr);
    static LocalServers* const kept = servers.release();  // never ended by this program
    (void)kept;
  } else if (servers) {
    servers->StopAll();
  }
  return code;
}
