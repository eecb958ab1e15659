#include "platform/storage/private_file.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "platform/storage/fd_io.h"

namespace {

bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int LockWaiting(int fd) {
    int result;
    do
        result = flock(fd, LOCK_EX);
    while (result != 0 && errno == EINTR);
    return result;
}

} // namespace

int create_private_file(const std::string& prefix, std::string* path) {
    for (;;) {
        std::string name;
        int fd = create_temp_file(prefix, &name);
        if (fd < 0)
            return -1;
        // A sweeper may have taken the lock of the new file before this process did, and
        // removed it; it holds the lock until then, so the file's link count tells.
        struct stat st;
        if (LockWaiting(fd) != 0 || fstat(fd, &st) != 0) {
            int error = errno;
            close(fd);
            unlink(name.c_str());
            errno = error;
            return -1;
        }
        if (st.st_nlink > 0) {
            *path = name;
            return fd;
        }
        close(fd);
    }
}

void remove_stale_private_files(const std::string& dir, const std::string& prefix) {
    int dirFd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0)
        return;
    int listFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
    DIR* listing = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (listing == nullptr) {
        if (listFd >= 0)
            close(listFd);
        close(dirFd);
        return;
    }
    while (dirent* entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (std::string(name).compare(0, prefix.size(), prefix) != 0)
            continue;
        int fd = openat(dirFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat opened, named;
        // Taken lock: its owner is gone. The name must still be that file, as another sweeper
        // may have removed it and a new file may have the name by now.
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            fstatat(dirFd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(opened, named))
            unlinkat(dirFd, name, 0);
        close(fd);
    }
    closedir(listing);
    close(dirFd);
}

void remove_stale_private_files_once(const std::string& dir, const std::string& prefix) {
    static std::mutex lock;
    static std::set<std::pair<std::string, std::string>> swept;
    std::lock_guard<std::mutex> guard(lock);
    if (swept.emplace(dir, prefix).second)
        remove_stale_private_files(dir, prefix);
}
