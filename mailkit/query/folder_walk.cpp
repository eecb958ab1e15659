/*
 * Lists one folder through an already open descriptor, and picks a thread count for reading many
 * files. Names that start with a dot and anything but regular files and folders are skipped.
 */
#include "mailkit/query/folder_walk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

status_t ListFolder(int dirFd, std::vector<FolderEntry>* entries) {
    // A descriptor of its own: the stream closes it, and reads from the start.
    int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return status_from_errno(errno);
    DIR* dir = fdopendir(fd);
    if (dir == nullptr) {
        status_t status = status_from_errno(errno);
        close(fd);
        return status;
    }
    entries->clear();
    for (;;) {
        // A null from readdir means either the end or an error, and only errno tells them apart. A
        // failed fstatat in an earlier round may have left it set.
        errno = 0;
        struct dirent* entry = readdir(dir);
        if (entry == nullptr)
            break;
        if (entry->d_name[0] == '.')
            continue;
        unsigned char type = entry->d_type;
        // Some file systems do not report the type, so the inode is asked.
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (fstatat(fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
        }
        if (type != DT_REG && type != DT_DIR)
            continue;
        entries->push_back({entry->d_name, (uint64_t)entry->d_ino, type == DT_DIR});
    }
    status_t status = errno != 0 ? status_from_errno(errno) : B_OK;
    // Frees `fd` too; the status is taken first because closedir may change errno.
    closedir(dir);
    return status;
}

int DefaultReadThreads() {
    unsigned cores = std::thread::hardware_concurrency();
    // Zero means the core count is unknown.
    return cores == 0 ? 4 : (int)std::min(cores, 64u);
}
