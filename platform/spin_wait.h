// A short busy wait for a descriptor to become readable. Waking a process that sleeps in the
// kernel costs tens of microseconds on a loaded or virtual machine; a peer whose answer comes
// sooner than that is served faster by looking for it without sleeping, for a bounded time first.
#pragma once

#include <cstdint>

namespace platform {

// The processors this process may run on (its affinity mask), at least 1.
int UsableCpus();

// The busy wait a program gets by default: `us` where four or more processors are usable, so that
// a waiting process never takes the processor its peer needs; 0 (no busy wait) otherwise.
int DefaultSpinUs(int us);

// A spin length from text: a whole number of microseconds from 0 to kMaxSpinUs.
bool ParseSpinUs(const char* text, int* us);
constexpr int kMaxSpinUs = 10000;

// Looks at fd without sleeping until it is readable (or has an error or hang-up to report) or `us`
// microseconds have passed, giving way between looks to any other task that waits for the
// processor. True when it is.
bool SpinUntilReadable(int fd, int us);

// Whether the machine has a processor to spare for a busy wait right now: fewer tasks ready to run
// than processors usable, as the kernel counts them (/proc/loadavg). A busy wait on a machine with
// more ready tasks than processors takes the processor its peer needs. The count costs a file read,
// so it is read again at most every 10 ms.
class LoadCheck {
 public:
  bool Spare();

 private:
  int cpus_ = UsableCpus();
  int64_t next_us_ = 0;
  bool spare_ = true;
};

// The tasks ready to run on the machine now (the reader included), or -1 when it cannot be read.
int RunnableTasks();

// A monotonic clock in microseconds.
int64_t NowUs();

}  // namespace platform
