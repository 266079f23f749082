// Processor time of a running server for the benchmarks, read from /proc: the scheduler's
// nanosecond count of every thread of the process and of its child processes (PVM's daemon starts
// its group server), so a server that sends from several threads is counted whole.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

// Seconds of processor time pid and its children have used so far.
double ServerCpuSeconds(pid_t pid);

// The machine's load now, as /proc/loadavg gives it: "1-minute average, ready/all tasks".
std::string LoadAverage();

}  // namespace bench
