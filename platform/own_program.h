// Where the running program lies, as the kernel names it (/proc/self/exe, links resolved), so a program
// finds what was built or installed beside it wherever it was started from and whatever its argv[0].
#pragma once

#include <string>

namespace platform {

// The running program's absolute path. Empty when the kernel cannot tell (no /proc), with the errno in
// *error when given.
std::string OwnProgramPath(int* error = nullptr);

// The folder of the running program with a trailing '/', so a name can be appended; "./" when it cannot
// be told.
std::string OwnDirectory();

}  // namespace platform
