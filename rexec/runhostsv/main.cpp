// RUNHOSTSV: remote-execute server. -install / -remove manage the systemd service, -go runs it in
// the foreground, no arguments runs it as the service that systemd started.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <string>

#include "platform/end_with_parent.h"
#include "platform/sd_notify.h"
#include "platform/system_log.h"
#include "rexec/runhostsv/runhostsv.h"

int main(int argc, char** argv) {
  using rexec::runhostsv::CommandLine;
  // A peer or a reader of stdout that goes away must not end the server.
  signal(SIGPIPE, SIG_IGN);
  platform::EndWithParentFromEnvironment();
  platform::SystemLogOpen(rexec::runhostsv::kServiceName);

  CommandLine line = rexec::runhostsv::ParseCommandLine(argc, argv);
  switch (line.action) {
    case CommandLine::Action::kHelp:
      rexec::runhostsv::PrintHelp();
      return 0;
    case CommandLine::Action::kVersion:
      std::printf("%s %s\n", rexec::runhostsv::kProgramWord, ZENTHRA_VERSION);
      return 0;
    case CommandLine::Action::kInstall:
      return rexec::runhostsv::InstallService() ? 0 : 1;
    case CommandLine::Action::kRemove:
      return rexec::runhostsv::RemoveService() ? 0 : 1;
    case CommandLine::Action::kGo:
      if (line.port_not_plain) {
        // The port rule stands (atoi, modulo 65536), but a typo must not pass unnoticed.
        std::fprintf(stderr,
                     "RUNHOSTSV: warning: '%s' is not a port number (0-65535); it is read as port %u%s\n",
                     line.port_text.c_str(), line.port, line.port == 0 ? ", so the system chooses one" : "");
        std::fflush(stderr);
      }
      return rexec::runhostsv::RunInConsole(line.port);
    case CommandLine::Action::kDispatch:
      break;
  }

  // systemd may send the stop control at any moment; until the service thread takes it, it waits.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  rexec::runhostsv::PrintUsage();
  std::printf("\nStartServiceCtrlDispatcher being called.\n");
  std::printf("This may take several seconds.  Please wait.\n");
  std::fflush(stdout);
  // Started by systemd means: it gave us its notification socket. The variable is dropped so that
  // the programs we start cannot report in the service's name.
  auto notify = platform::NotifySocket::FromEnvironment(true);
  if (!notify) {
    rexec::runhostsv::ReportFailure("StartServiceCtrlDispatcher failed.");
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    return 1;  // a mistyped command ends as the failure it is
  }
  std::string port_warning;
  const uint16_t port = rexec::runhostsv::ServicePortFromEnvironment(&port_warning);
  if (!port_warning.empty())
    platform::SystemLogWrite(platform::SystemLogSeverity::kWarning, port_warning.c_str());
  return rexec::runhostsv::RunAsService(std::move(*notify), port);
}
