/*
 * Reads, counts, looks up and creates entries relative to an open directory. SetTo opens the
 * descriptor fFd and stores the canonical path; relative lookups and mkdirat go through the
 * descriptor, while BEntry objects are located by path. Listing uses a second descriptor inside
 * the stream fDir, which the first GetNextEntry opens and Unset closes.
 */
#include "platform/storage/directory.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/storage/entry.h"
#include "platform/storage/file.h"
#include "platform/storage/path_util.h"

namespace {

bool is_dot_or_dotdot(const char* name) {
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

bool matches_flavor(mode_t mode, int32 nodeFlags) {
    if (S_ISDIR(mode))
        return nodeFlags & B_DIRECTORY_NODE;
    if (S_ISLNK(mode))
        return nodeFlags & B_SYMLINK_NODE;
    // Whatever is neither a directory nor a symbolic link, a socket or a device for example,
    // counts as a file.
    return nodeFlags & B_FILE_NODE;
}

} // namespace

BDirectory::BDirectory() = default;

BDirectory::BDirectory(const char* path) {
    SetTo(path);
}

BDirectory::BDirectory(const BEntry* entry) {
    SetTo(entry);
}

// The copy has a descriptor of its own and starts reading entries from the beginning.
BDirectory::BDirectory(const BDirectory& other) : BNode(other) {}

BDirectory& BDirectory::operator=(const BDirectory& other) {
    if (this != &other) {
        // Closes the stream, which still reads the old directory; the next GetNextEntry opens one
        // on the new descriptor.
        Unset();
        BNode::operator=(other);
    }
    return *this;
}

BDirectory::~BDirectory() {
    Unset();
}

status_t BDirectory::SetTo(const char* path) {
    Unset();
    // O_DIRECTORY makes the open fail for a path that is not a directory.
    status_t status = OpenNode(path, O_RDONLY | O_DIRECTORY);
    if (status == B_OK) {
        // Keep the canonical path, so that entries read from here have canonical paths too.
        std::string resolved;
        if (storage_internal::resolve_entry(path, true, &resolved) == B_OK)
            fPath = resolved;
    }
    return status;
}

status_t BDirectory::SetTo(const BEntry* entry) {
    Unset();
    if (entry == nullptr)
        return fInitStatus = B_BAD_VALUE;
    if (entry->InitCheck() != B_OK)
        return fInitStatus = entry->InitCheck();
    return SetTo(entry->PathName());
}

void BDirectory::Unset() {
    if (fDir != nullptr)
        closedir(fDir);
    // Cleared so that a second Unset, such as the destructor's, does not close the stream twice.
    fDir = nullptr;
    BNode::Unset();
}

status_t BDirectory::GetEntry(BEntry* entry) const {
    if (entry == nullptr)
        return B_BAD_VALUE;
    if (fInitStatus != B_OK) {
        entry->Unset();
        return fInitStatus;
    }
    return entry->SetTo(fPath.c_str());
}

// A directory stream on a descriptor of its own, so that reading does not move fFd's offset.
static DIR* open_stream(int fd) {
    // Opening "." gives an independent read position; dup would share the offset with fd. On
    // success the stream owns the new descriptor, and closedir closes both.
    int copy = openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copy < 0)
        return nullptr;
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        // close may overwrite errno, which the callers turn into their status.
        int error = errno;
        close(copy);
        errno = error;
    }
    return dir;
}

status_t BDirectory::GetNextEntry(BEntry* entry, bool traverse) {
    if (entry == nullptr)
        return B_BAD_VALUE;
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (fDir == nullptr && (fDir = open_stream(fFd)) == nullptr)
        return status_from_errno(errno);
    for (;;) {
        // readdir returns null both at the end and on an error and sets errno only for the error,
        // so it has to be zero before each call.
        errno = 0;
        dirent* next = readdir(fDir);
        if (next == nullptr) {
            entry->Unset();
            return errno != 0 ? status_from_errno(errno) : B_ENTRY_NOT_FOUND;
        }
        if (is_dot_or_dotdot(next->d_name))
            continue;
        // The stream has already moved on, so if SetTo fails the next call continues with the
        // following entry.
        return entry->SetTo(this, next->d_name, traverse);
    }
}

status_t BDirectory::Rewind() {
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (fDir != nullptr)
        rewinddir(fDir);
    return B_OK;
}

int32 BDirectory::CountEntries() {
    if (fInitStatus != B_OK)
        return fInitStatus;
    // A stream of its own leaves the position of a GetNextEntry loop untouched. An error comes
    // back through the same int32 as the count.
    DIR* dir = open_stream(fFd);
    if (dir == nullptr)
        return status_from_errno(errno);
    int32 count = 0;
    while (dirent* next = readdir(dir)) {
        if (!is_dot_or_dotdot(next->d_name))
            ++count;
    }
    closedir(dir);
    return count;
}

bool BDirectory::Contains(const char* path, int32 nodeFlags) const {
    if (fInitStatus != B_OK || path == nullptr || path[0] == '\0')
        return false;
    struct stat st;
    if (path[0] != '/')
        return fstatat(fFd, path, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
               matches_flavor(st.st_mode, nodeFlags);
    // An absolute path: somewhere below this directory.
    std::string resolved;
    if (storage_internal::resolve_entry(path, false, &resolved) != B_OK)
        return false;
    // The closing slash keeps siblings out: for "/data" the prefix is "/data/", which
    // "/database/x" does not match. The root already ends in one.
    std::string prefix = fPath == "/" ? fPath : fPath + "/";
    // The size test matters for the root, where the path "/" equals the prefix; a directory does
    // not contain itself.
    if (resolved.compare(0, prefix.size(), prefix) != 0 || resolved.size() == prefix.size())
        return false;
    return lstat(resolved.c_str(), &st) == 0 && matches_flavor(st.st_mode, nodeFlags);
}

status_t BDirectory::CreateFile(const char* path, BFile* file, bool failIfExists) {
    if (path == nullptr || path[0] == '\0')
        return B_BAD_VALUE;
    // An absolute path does not depend on this directory, so it is accepted even when the object
    // is not initialised.
    if (fInitStatus != B_OK && path[0] != '/')
        return fInitStatus;
    // Without failIfExists an existing file is opened with B_ERASE_FILE instead of being refused.
    uint32 mode = B_READ_WRITE | B_CREATE_FILE | (failIfExists ? B_FAIL_IF_EXISTS : B_ERASE_FILE);
    if (file != nullptr)
        return file->SetTo(this, path, mode);
    // Without a caller's object, a temporary one does the creation and only its status survives.
    BFile created(this, path, mode);
    return created.InitCheck();
}

status_t BDirectory::CreateDirectory(const char* path, BDirectory* dir) {
    if (path == nullptr || path[0] == '\0')
        return B_BAD_VALUE;
    if (fInitStatus != B_OK && path[0] != '/')
        return fInitStatus;
    // The process's umask reduces the 0777.
    if (mkdirat(path[0] == '/' ? AT_FDCWD : fFd, path, 0777) != 0)
        return status_from_errno(errno);
    if (dir == nullptr)
        return B_OK;
    std::string full = storage_internal::join_path(fPath, path);
    return dir->SetTo(full.c_str());
}

status_t create_directory(const char* path, mode_t mode) {
    if (path == nullptr || path[0] == '\0')
        return B_BAD_VALUE;
    std::string full = storage_internal::absolute_path(path);
    // Each prefix in turn; an existing directory on the way is fine.
    size_t pos = 0;
    for (;;) {
        // Searching from pos + 1 skips the leading slash: "/a/b" gives the prefixes "/a" and then,
        // with pos at npos, the whole "/a/b". Directories made before a failure stay.
        pos = full.find('/', pos + 1);
        std::string prefix = full.substr(0, pos);
        if (mkdir(prefix.c_str(), mode) != 0) {
            int error = errno;
            struct stat st;
            if (error != EEXIST)
                return status_from_errno(error);
            // stat follows links, so a link to a directory on the way is accepted.
            if (stat(prefix.c_str(), &st) != 0)
                return status_from_errno(errno);
            // A non-directory in the last place is B_FILE_EXISTS; one in the middle means that the
            // path cannot continue, hence ENOTDIR.
            if (!S_ISDIR(st.st_mode))
                return pos == std::string::npos ? B_FILE_EXISTS : status_from_errno(ENOTDIR);
        }
        if (pos == std::string::npos)
            return B_OK;
    }
}
