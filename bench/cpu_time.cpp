#include "bench/cpu_time.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace bench {

namespace {

// The start of a /proc file; "" when it is gone (a process may end while it is read).
std::string ReadProc(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  char buf[1024];
  const ssize_t n = read(fd, buf, sizeof buf - 1);
  close(fd);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}

// The sum of the scheduler's run time of every thread of pid, in seconds.
double ThreadsCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  double ns = 0;
  while (dirent* e = readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    ns += std::atof(ReadProc(tasks + "/" + e->d_name + "/schedstat").c_str());
  }
  closedir(dir);
  return ns / 1e9;
}

pid_t ParentOf(const char* pid_text) {
  const std::string text = ReadProc(std::string("/proc/") + pid_text + "/stat");
  const size_t end = text.rfind(')');
  if (end == std::string::npos || end + 2 > text.size()) return -1;
  std::istringstream fields(text.substr(end + 2));
  std::string state;
  pid_t parent = -1;
  fields >> state >> parent;
  return parent;
}

}  // namespace

double ServerCpuSeconds(pid_t pid) {
  double seconds = ThreadsCpuSeconds(pid);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return seconds;
  while (dirent* e = readdir(proc)) {
    if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
    if (ParentOf(e->d_name) == pid) seconds += ThreadsCpuSeconds(static_cast<pid_t>(std::atoi(e->d_name)));
  }
  closedir(proc);
  return seconds;
}

std::string LoadAverage() {
  std::istringstream in(ReadProc("/proc/loadavg"));
  std::string one, five, fifteen, tasks;
  in >> one >> five >> fifteen >> tasks;
  return one + ", " + tasks + " ready/all";
}

}  // namespace bench
