// Whole reads, writes and copies on file descriptors (retried on EINTR and short transfers),
// and the hidden files that messages are written into before they get their names.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/support/status.h"

// Reads until `size` bytes, the end of the file or an error; at `position`, or at the
// descriptor's own position when it is negative. The bytes read, or the error when none was.
ssize_t read_fully(int fd, void* buffer, size_t size, off_t position = -1);

// Writes all `size` bytes or returns the error (part may have been written), so that a caller
// cannot take a truncated file for a whole one. Position as for read_fully.
ssize_t write_fully(int fd, const void* buffer, size_t size, off_t position = -1);

// Creates and opens (read-write) a new file named `prefix` and six random characters; the
// descriptor and, in `path`, the name; or -1 with errno set.
int create_temp_file(const std::string& prefix, std::string* path);

// Copies everything from `in` to `out`, from their positions on; `copied` (may be null) gets
// the number of bytes copied, also when it fails part-way.
status_t copy_fd(int in, int out, size_t* copied = nullptr);
