// Hidden files that belong to one live process: a temporary that a message is written into
// before it gets its name, or a spool file. Each is held under an exclusive flock(2) for as
// long as its descriptor is open, so a file of such a name whose lock can be taken was left
// by a process that has ended, and may go.
#pragma once

#include <string>

// Creates and opens (read-write, close-on-exec) a new file named `prefix` and six random
// characters, locked; the descriptor and, in `path`, the name; or -1 with errno set. The lock
// ends when the descriptor is closed, also when the process dies.
int create_private_file(const std::string& prefix, std::string* path);

// Removes the files of the folder `dir` whose names begin with `prefix` (a hidden one, such
// as ".filing-") and whose lock no process holds. Symbolic links and other entries that are
// not regular files are left alone. Failures are ignored: this only tidies.
void remove_stale_private_files(const std::string& dir, const std::string& prefix);

// remove_stale_private_files, the first time this process asks for `dir` and `prefix`: one
// read of the folder per folder, prefix and process, however often it is used. Thread-safe.
void remove_stale_private_files_once(const std::string& dir, const std::string& prefix);
