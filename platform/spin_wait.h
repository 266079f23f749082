// A short busy wait for a descriptor to become readable. Waking a process that sleeps in the
// kernel costs tens of microseconds on a loaded or virtual machine; a peer whose answer comes
// sooner than that is served faster by looking for it without sleeping, for a bounded time first.
#pragma once

#include <cstdint>

namespace spin {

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

// A monotonic clock in microseconds.
int64_t NowUs();

}  // namespace spin
