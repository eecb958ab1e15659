// The spool: where an incoming message waits, on disk, until a chain has filed it.
#pragma once

#include <string>

#include "platform/support/status.h"

// Reads `fd` to its end into a new file of `dir` (made when missing). The file is written and
// synced under a hidden name and only then given its visible one, so a spool file is always
// a whole message. An input that ends before any byte is refused (B_BAD_DATA).
status_t SpoolMessage(int fd, const std::string& dir, std::string* path, std::string* error);
