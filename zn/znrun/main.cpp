// znrun: runs a Zenthra project file to its end from the command line.
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "zn/znrun/options.h"
#include "zn/znrun/run.h"

using namespace zn::znrun;

namespace {
void OnStopSignal(int sig) {
  RequestRunStop(sig);
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  RunOptions options;
  std::string error;
  if (!ParseRunOptions(args, &options, &error)) {
    std::fprintf(stderr, "znrun: %s\n%s", error.c_str(), RunUsage());
    return kRunSetupFailed;
  }
  if (options.help) {
    std::fputs(RunUsage(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("znrun %s\n", ZENTHRA_VERSION);
    return 0;
  }
  std::signal(SIGPIPE, SIG_IGN);
  struct sigaction sa {};
  sa.sa_handler = OnStopSignal;
  sa.sa_flags = SA_RESETHAND;  // a second Ctrl+C ends znrun at once
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed terminal or a dropped ssh session ends the run as a polite kill does, cleaned up.
  sigaction(SIGHUP, &sa, nullptr);
  return RunProject(options, STDIN_FILENO, stdout, stderr);
}
