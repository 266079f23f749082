// One run of a project file from start to end, as znrun does it.
#pragma once

#include <cstdio>

#include "zn/znrun/options.h"

// Exit codes of a run.
inline constexpr int kRunCompleted = 0;
inline constexpr int kRunUnitsFailed =
    1;  // a unit did not complete (start failed, timed out, lost, time limit)
inline constexpr int kRunSetupFailed = 2;  // bad command line, unreadable file, no queue server

// Runs the project; stdin_fd gives the keys for units that wait for input (-1: none). Output lines
// go to out, messages to err.
int RunProject(const RunOptions& options, int stdin_fd, std::FILE* out, std::FILE* err);

// Asks a running RunProject to end as at its time limit (from a signal handler).
void RequestRunStop();
