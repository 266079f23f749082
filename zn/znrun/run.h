// One run of a project file from start to end, as znrun does it.
#pragma once

#include <cstdio>

#include "zn/znrun/options.h"

namespace zn::znrun {

// Exit codes of a run, as shells read them.
inline constexpr int kRunCompleted = 0;
// A unit that did not complete (start failed, ended, lost, ...) gives 1, or the exit status of the first
// unit whose program ended without completing (its exit code, 128 + N for signal N) when not 0.
inline constexpr int kRunUnitsFailed = 1;
inline constexpr int kRunSetupFailed = 2;    // bad command line or project file, no queue server, in use
inline constexpr int kRunTimedOut = 124;     // the --timeout passed
// --on-deadlock=stop and the queue server reported a deadlock. Beside 124, away from the shell's own
// 126 and 127 and the signals' 128 + N.
inline constexpr int kRunDeadlocked = 125;
inline constexpr int kRunHungUp = 129;       // SIGHUP
inline constexpr int kRunInterrupted = 130;  // SIGINT
inline constexpr int kRunTerminated = 143;   // SIGTERM

// Runs the project (or, with --end, ends a run of it left behind); stdin_fd gives the keys for units
// that wait for input (-1: none). Output lines go to out, messages to err.
int RunProject(const RunOptions& options, int stdin_fd, std::FILE* out, std::FILE* err);

// Asks a running RunProject to end because of the signal sig (from a signal handler).
void RequestRunStop(int sig);

}  // namespace zn::znrun
