// RUNHOSTSV: remote-execute server. -install / -remove manage the systemd service, -go runs it in
// the foreground, no arguments runs it as the service that systemd started.
#include <pthread.h>
#include <signal.h>

#include <cstdio>

#include "platform/sd_notify.h"
#include "platform/system_log.h"
#include "rexec/service/runhostsv.h"

int main(int argc, char** argv) {
  using runhostsv::CommandLine;
  // A peer or a reader of stdout that goes away must not end the server.
  signal(SIGPIPE, SIG_IGN);
  platform::SystemLogOpen(runhostsv::kServiceName);

  CommandLine line = runhostsv::ParseCommandLine(argc, argv);
  switch (line.action) {
    case CommandLine::Action::kInstall:
      runhostsv::InstallService();
      return 0;
    case CommandLine::Action::kRemove:
      runhostsv::RemoveService();
      return 0;
    case CommandLine::Action::kGo:
      return runhostsv::RunInConsole(line.port);
    case CommandLine::Action::kDispatch:
      break;
  }

  // systemd may send the stop control at any moment; until the service thread takes it, it waits.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  runhostsv::PrintUsage();
  std::printf("\nStartServiceCtrlDispatcher being called.\n");
  std::printf("This may take several seconds.  Please wait.\n");
  std::fflush(stdout);
  // Started by systemd means: it gave us its notification socket. The variable is dropped so that
  // the programs we start cannot report in the service's name.
  auto notify = platform::NotifySocket::FromEnvironment(true);
  if (!notify) {
    runhostsv::ReportFailure("StartServiceCtrlDispatcher failed.");
    pthread_sigmask(SIG_UNBLOCK, &stop, nullptr);
    return 0;
  }
  return runhostsv::RunAsService(std::move(*notify));
}
