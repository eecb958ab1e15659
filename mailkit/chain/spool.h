// The spool: where an incoming message waits, on disk, while its chain runs. A spool file is
// private to the one delivery that made it: hidden, so that no run takes it, and locked for
// as long as that delivery lives, so that the next delivery can tell a leftover of a dead one
// and remove it. It is not where a message is kept: a delivery that cannot file its message
// removes it, and the sender keeps the message.
#pragma once

#include <string>

#include "platform/support/status.h"

struct SpoolFile {
    int fd = -1;      // open read-write; closing it ends the lock
    std::string path; // "<dir>/.incoming-XXXXXX"
};

// Creates a new spool file in `dir` (made when missing), then removes the spool files that
// dead deliveries left there: each time, or with `sweepOnce` the first time this process
// spools into `dir` (a service, whose own spool files are the only others there later).
status_t CreateSpoolFile(const std::string& dir, SpoolFile* spool, std::string* error,
                         bool sweepOnce = false);

// Reads `in` to its end into the spool file. An input that ends before any byte is refused
// (B_BAD_DATA). Nothing is synced here: the filed message is, when it is filed.
status_t FillSpoolFile(int in, const SpoolFile& spool, std::string* error);
