#include "platform/spin_wait.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace platform {

int UsableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  const int n = CPU_COUNT(&set);
  return n > 0 ? n : 1;
}

int DefaultSpinUs(int us) {
  return UsableCpus() >= 4 ? us : 0;
}

bool ParseSpinUs(const char* text, int* us) {
  if (text == nullptr || *text == '\0') return false;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < 0 || value > kMaxSpinUs) return false;
  *us = static_cast<int>(value);
  return true;
}

bool SpinUntilReadable(int fd, int us) {
  const int64_t until = NowUs() + us;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = poll(&p, 1, 0);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
    if (NowUs() >= until) return false;
    sched_yield();  // whatever else waits for this processor runs first
  }
}

int RunnableTasks() {
  // "0.52 0.58 0.59 3/512 12345": the fourth field is ready/all.
  const int fd = open("/proc/loadavg", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[128];
  const ssize_t n = read(fd, text, sizeof text - 1);
  close(fd);
  if (n <= 0) return -1;
  text[n] = '\0';
  double a = 0, b = 0, c = 0;
  int ready = -1;
  if (std::sscanf(text, "%lf %lf %lf %d/", &a, &b, &c, &ready) != 4) return -1;
  return ready;
}

bool LoadCheck::Spare() {
  const int64_t now = NowUs();
  if (now >= next_us_) {
    const int ready = RunnableTasks();
    spare_ = ready < 0 || ready < cpus_;
    next_us_ = now + 10000;
  }
  return spare_;
}

int64_t NowUs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace platform
