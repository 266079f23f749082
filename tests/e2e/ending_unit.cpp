// A unit program for the runner's tests that ends as it is told: it registers, says a line on its
// stdout and one on its stderr, and then exits with a code, crashes, or completes.
//   zenthra-test-ending exit:N | segv | complete   SERVER PORT PROJECT UNIT
#include <zenthra/unit.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: zenthra-test-ending exit:N|segv|complete SERVER PORT PROJECT UNIT\n");
    return 2;
  }
  std::unique_ptr<zenthra::Unit> unit;
  zenthra::Status s = zenthra::Unit::Register(argc, argv, &unit);
  if (s != zenthra::Status::kOk) {
    std::fprintf(stderr, "registration failed: %s\n", zenthra::StatusText(s));
    return 1;
  }
  unit->ReportRunning();
  std::printf("stdout of %s\n", argv[5]);
  std::fflush(stdout);
  std::fprintf(stderr, "stderr of %s\n", argv[5]);
  const char* mode = argv[1];
  if (std::strncmp(mode, "exit:", 5) == 0) std::_Exit(std::atoi(mode + 5));
  if (std::strcmp(mode, "segv") == 0) {
    std::signal(SIGSEGV, SIG_DFL);
    std::raise(SIGSEGV);
  }
  return unit->Finish(zenthra::Status::kOk);
}
