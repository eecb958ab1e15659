/*
 * Turns the partial transfers of read(2) and write(2) into whole ones, with byte counts and error
 * statuses sharing one signed result. The copy loop reads directly but sends its output through
 * the whole-write loop. Nothing is kept between calls except what the kernel holds for the
 * descriptors.
 */
#include "platform/storage/fd_io.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

ssize_t read_fully(int fd, void* buffer, size_t size, off_t position) {
    size_t done = 0;
    while (done < size) {
        char* at = static_cast<char*>(buffer) + done;
        // pread leaves the descriptor's position alone, so the offset must advance by hand: of 100
        // bytes wanted at 1000, if 40 arrive, the next call asks for 60 at 1040.
        ssize_t got = position < 0
                          ? read(fd, at, size - done)
                          : pread(fd, at, size - done, position + static_cast<off_t>(done));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            // Bytes already read win over a later error; the caller sees a short count.
            return done > 0 ? static_cast<ssize_t>(done) : status_from_errno(errno);
        }
        if (got == 0)
            break;
        done += static_cast<size_t>(got);
    }
    return static_cast<ssize_t>(done);
}

ssize_t write_fully(int fd, const void* buffer, size_t size, off_t position) {
    size_t done = 0;
    while (done < size) {
        const char* at = static_cast<const char*>(buffer) + done;
        ssize_t put = position < 0
                          ? write(fd, at, size - done)
                          : pwrite(fd, at, size - done, position + static_cast<off_t>(done));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return status_from_errno(errno);
        }
        // Without this, a write that accepts nothing would repeat forever.
        if (put == 0)
            return status_from_errno(EIO);
        done += static_cast<size_t>(put);
    }
    return static_cast<ssize_t>(done);
}

int create_temp_file(const std::string& prefix, std::string* path) {
    std::string name = prefix + "XXXXXX";
    // mkostemp overwrites the six X in place, hence the local copy.
    int fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        *path = name;
    return fd;
}

status_t copy_fd(int in, int out, size_t* copied) {
    if (copied != nullptr)
        *copied = 0;
    char buffer[65536];
    for (;;) {
        // A single read: a pipe delivers what it has, and waiting to fill the buffer gains nothing.
        ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return status_from_errno(errno);
        if (got == 0)
            return B_OK;
        ssize_t put = write_fully(out, buffer, static_cast<size_t>(got));
        if (put < 0)
            return static_cast<status_t>(put);
        if (copied != nullptr)
            *copied += static_cast<size_t>(put);
    }
}
