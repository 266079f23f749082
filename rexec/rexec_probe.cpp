// Test helper: rexec_probe [--exit] RECORD [ARG...] writes how it was started (pid, session, working
// directory, stdin, every argument) to RECORD, then waits to be killed, or exits with --exit. It ends
// by itself after two minutes so that a failed test cannot leave it behind for long.
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  int first = 1;
  bool exit_now = false;
  if (argc > 1 && std::strcmp(argv[1], "--exit") == 0) {
    exit_now = true;
    first = 2;
  }
  if (argc <= first) {
    std::fprintf(stderr, "usage: rexec_probe [--exit] RECORD [ARG...]\n");
    return 2;
  }
  alarm(120);
  std::string record = argv[first];
  std::string temp = record + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "w");
  if (f == nullptr) return 1;
  char cwd[PATH_MAX] = {};
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = '\0';
  char in[PATH_MAX] = {};
  ssize_t n = readlink("/proc/self/fd/0", in, sizeof in - 1);
  if (n > 0) in[n] = '\0';
  std::fprintf(f, "pid %d\nsid %d\ncwd %s\nstdin %s\nargc %d\n", getpid(), getsid(0), cwd, in, argc);
  for (int i = 0; i < argc; ++i) std::fprintf(f, "argv %s\n", argv[i]);
  std::fclose(f);
  if (std::rename(temp.c_str(), record.c_str()) != 0) return 1;
  if (exit_now) return 0;
  for (;;) pause();
}
