// A server a front end starts for one run of its own (a --local run) ends with that front end, even one
// killed outright and so unable to stop it: the front end names itself and the signal in the server's
// environment, and the server, first thing in main, asks the kernel for that signal when its parent goes.
#pragma once

#include <string>

namespace platform {

inline constexpr char kEndWithParentVariable[] = "ZENTHRA_END_WITH_PARENT";

// "ZENTHRA_END_WITH_PARENT=<this process's id>:<signal>", for the environment of a server it starts.
std::string EndWithParentEntry(int signal_number);

// Reads the variable (and removes it, so the server's own children do not inherit it). When it names
// the parent this process has, the kernel sends the signal the moment that parent ends; when the parent
// has already gone, the signal is raised now. Returns whether the variable was there and well formed.
bool EndWithParentFromEnvironment();

}  // namespace platform
