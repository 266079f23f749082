// Files held by one opener at a time: open read-write plus an exclusive, non-blocking flock. Every
// program of this system that opens a project file goes through here, so two of them never work on the
// same file at once.
#pragma once

#include <sys/types.h>

#include <string>

namespace platform {

// Opens an existing file for reading and writing and holds it until the descriptor is closed. Returns
// the descriptor, or -1 with errno set: ENOENT, EACCES, EROFS... when it cannot be opened read-write,
// EWOULDBLOCK when another opener holds it.
int OpenExclusive(const char* path);

// Opens the file for reading and writing, creating it with mode (less the umask) when it does not
// exist, holds it, and only then empties it. A file that another opener holds is therefore left as it
// was: -1 with errno EWOULDBLOCK. Other failures as for OpenExclusive.
int CreateExclusive(const char* path, mode_t mode);

// A new, empty file beside path, under a unique name ("<path>.XXXXXX") made exclusively (mkstemp), so
// it is never a file that was there before, nor the target of a link planted under its name; mode
// 0600. Returns the descriptor and its name in temp_path, or -1 with errno set.
int CreateTempBeside(const std::string& path, std::string* temp_path);

// Flushes the folder that holds path, so a rename into it survives a crash. 0, or -1 with errno set.
int SyncFolderOf(const std::string& path);

}  // namespace platform
