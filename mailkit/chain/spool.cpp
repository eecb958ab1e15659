#include "mailkit/chain/spool.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "platform/storage/directory.h"
#include "platform/storage/fd_io.h"

namespace {

std::string SpoolName() {
    static std::atomic<unsigned> counter{0};
    time_t now = time(nullptr);
    struct tm utc;
    gmtime_r(&now, &utc);
    char name[96];
    snprintf(name, sizeof name, "%04d%02d%02dT%02d%02d%02dZ-%ld-%u.eml", utc.tm_year + 1900,
             utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, (long)getpid(),
             ++counter);
    return name;
}

} // namespace

status_t SpoolMessage(int fd, const std::string& dir, std::string* path, std::string* error) {
    auto fail = [&](status_t status, const std::string& what) {
        if (error)
            *error = what + ": " + status_text(status);
        return status;
    };
    status_t status = create_directory(dir.c_str(), 0700);
    if (status != B_OK)
        return fail(status, "cannot make the spool folder " + dir);

    std::string temp;
    int out = create_temp_file(dir + "/.incoming-", &temp);
    if (out < 0)
        return fail(status_from_errno(errno), "cannot write in the spool folder " + dir);

    size_t total = 0;
    status = copy_fd(fd, out, &total);
    if (status == B_OK && fsync(out) != 0)
        status = status_from_errno(errno);
    if (close(out) != 0 && status == B_OK)
        status = status_from_errno(errno);
    if (status != B_OK) {
        unlink(temp.c_str());
        return fail(status, "cannot spool the message into " + dir);
    }
    if (total == 0) {
        unlink(temp.c_str());
        if (error)
            *error = "no message on the input";
        return B_BAD_DATA;
    }
    std::string name = dir + "/" + SpoolName();
    // link() refuses an existing name, so a clash never overwrites another spooled message.
    while (link(temp.c_str(), name.c_str()) != 0) {
        // Without hard links the name is still unique to this process and its counter.
        if ((errno == EPERM || errno == EOPNOTSUPP) && rename(temp.c_str(), name.c_str()) == 0)
            break;
        if (errno != EEXIST) {
            status = status_from_errno(errno);
            unlink(temp.c_str());
            return fail(status, "cannot spool the message into " + dir);
        }
        name = dir + "/" + SpoolName();
    }
    unlink(temp.c_str());
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        fsync(dirFd);
        close(dirFd);
    }
    if (path)
        *path = name;
    return B_OK;
}
