/*
 * Opens regular files in a chosen mode and moves bytes through the descriptor inherited from the
 * node class. The SetTo forms drop the old state, open, check the result and leave the outcome in
 * fInitStatus, which the stream operations test before they touch the descriptor. Transfers run
 * through the loops in fd_io. An unnamed file is created first, can be filled, and is then linked
 * under a name.
 */
#include "platform/storage/file.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/storage/directory.h"
#include "platform/storage/entry.h"
#include "platform/storage/fd_io.h"
#include "platform/storage/path_util.h"

namespace {

// open(2) flags for an open mode; -1 for an access mode that does not exist.
int open_flags(uint32 openMode) {
    int flags;
    switch (openMode & B_ACCESS_MODE_MASK) {
    case B_READ_ONLY:
        flags = O_RDONLY;
        break;
    case B_WRITE_ONLY:
        flags = O_WRONLY;
        break;
    case B_READ_WRITE:
        flags = O_RDWR;
        break;
    default:
        return -1;
    }
    if (openMode & B_CREATE_FILE) {
        flags |= O_CREAT;
        // B_FAIL_IF_EXISTS has an effect only together with B_CREATE_FILE, because O_EXCL without
        // O_CREAT has no defined meaning here.
        if (openMode & B_FAIL_IF_EXISTS)
            flags |= O_EXCL;
    }
    if (openMode & B_ERASE_FILE)
        flags |= O_TRUNC;
    // B_OPEN_AT_END only places the position: O_APPEND would make WriteAt ignore its offset.
    return flags | O_NOCTTY;
}

} // namespace

BFile::BFile() = default;

BFile::BFile(const char* path, uint32 openMode) {
    SetTo(path, openMode);
}

BFile::BFile(const BEntry* entry, uint32 openMode) {
    SetTo(entry, openMode);
}

BFile::BFile(const BDirectory* dir, const char* path, uint32 openMode) {
    SetTo(dir, path, openMode);
}

// The base class destructor closes the descriptor.
BFile::~BFile() = default;

// A file descriptor just opened: refuses a directory (open(2) lets one be read) and moves to
// the end for B_OPEN_AT_END.
static status_t finish_open(int fd, uint32 openMode) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return status_from_errno(errno);
    if (S_ISDIR(st.st_mode))
        return status_from_errno(EISDIR);
    // A pipe cannot seek, so asking for the end of one fails the whole open.
    if ((openMode & B_OPEN_AT_END) && lseek(fd, 0, SEEK_END) < 0)
        return status_from_errno(errno);
    return B_OK;
}

status_t BFile::SetTo(const char* path, uint32 openMode) {
    Unset();
    int flags = open_flags(openMode);
    if (flags < 0)
        return fInitStatus = B_BAD_VALUE;
    status_t status = OpenNode(path, flags);
    if (status == B_OK)
        status = finish_open(fFd, openMode);
    if (status != B_OK) {
        // Unset clears fPath, so the path is carried across it: after a failed open the descriptor
        // is closed, but PathName() still tells what was tried.
        std::string triedPath = fPath;
        Unset();
        fPath = triedPath;
        return fInitStatus = status;
    }
    fMode = openMode;
    return B_OK;
}

status_t BFile::SetTo(const BEntry* entry, uint32 openMode) {
    Unset();
    if (entry == nullptr)
        return fInitStatus = B_BAD_VALUE;
    if (entry->InitCheck() != B_OK)
        return fInitStatus = entry->InitCheck();
    return SetTo(entry->PathName(), openMode);
}

status_t BFile::SetTo(const BDirectory* dir, const char* path, uint32 openMode) {
    Unset();
    if (dir == nullptr)
        return fInitStatus = B_BAD_VALUE;
    if (status_t status = storage_internal::check_path(path); status != B_OK)
        return fInitStatus = status;
    // An absolute path does not depend on the directory, so it is handled before the directory's
    // status can cause a failure.
    if (path[0] == '/')
        return SetTo(path, openMode);
    if (dir->InitCheck() != B_OK)
        return fInitStatus = dir->InitCheck();
    int flags = open_flags(openMode);
    if (flags < 0)
        return fInitStatus = B_BAD_VALUE;
    // OpenNode works out fPath from the relative name without knowing the directory's path, so the
    // joined path replaces it below, on success and on failure alike.
    status_t status = OpenNode(path, flags, dir->FD());
    std::string fullPath = storage_internal::join_path(dir->PathName(), path);
    if (status == B_OK)
        status = finish_open(fFd, openMode);
    if (status != B_OK) {
        Unset();
        fPath = fullPath;
        return fInitStatus = status;
    }
    fPath = fullPath;
    fMode = openMode;
    return B_OK;
}

status_t BFile::SetToUnnamed(const BDirectory* dir) {
    Unset();
    if (dir == nullptr)
        return fInitStatus = B_BAD_VALUE;
    if (dir->InitCheck() != B_OK)
        return fInitStatus = dir->InitCheck();
    // O_EXCL must stay out of these flags: with O_TMPFILE it would forbid giving the file a name
    // later, and LinkInto would fail. Until then fPath holds the directory's path.
    fFd = openat(dir->FD(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fFd < 0)
        return fInitStatus = status_from_errno(errno);
    fPath = dir->PathName();
    fMode = B_READ_WRITE;
    return fInitStatus = B_OK;
}

status_t BFile::LinkInto(const BDirectory* dir, const char* name) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (dir == nullptr || name == nullptr || name[0] == '\0')
        return B_BAD_VALUE;
    if (dir->InitCheck() != B_OK)
        return dir->InitCheck();
    // The descriptor's entry in /proc names the file even when it has no name of its own.
    static constexpr char kSelf[] = "/proc/self/fd/";
    // The prefix has 14 characters and sizeof counts its NUL, so the array has 27 bytes: 12 for
    // digits, where the largest int needs 10, and one for the final NUL. Descriptor 7 gives
    // "/proc/self/fd/7".
    char self[sizeof(kSelf) + 12];
    memcpy(self, kSelf, sizeof(kSelf) - 1);
    *std::to_chars(self + sizeof(kSelf) - 1, self + sizeof(self) - 1, fFd).ptr = '\0';
    // The /proc entry is itself a symbolic link; AT_SYMLINK_FOLLOW makes the new name refer to the
    // open file rather than to that link.
    if (linkat(AT_FDCWD, self, dir->FD(), name, AT_SYMLINK_FOLLOW) != 0)
        return status_from_errno(errno);
    fPath = storage_internal::join_path(dir->PathName(), name);
    return B_OK;
}

void BFile::Unset() {
    // BNode::Unset is not virtual, and OpenNode calls the base version, which leaves fMode alone.
    // The SetTo forms therefore call this one first.
    BNode::Unset();
    fMode = 0;
}

bool BFile::IsReadable() const {
    uint32 access = fMode & B_ACCESS_MODE_MASK;
    return fInitStatus == B_OK && (access == B_READ_ONLY || access == B_READ_WRITE);
}

bool BFile::IsWritable() const {
    uint32 access = fMode & B_ACCESS_MODE_MASK;
    return fInitStatus == B_OK && (access == B_WRITE_ONLY || access == B_READ_WRITE);
}

ssize_t BFile::Read(void* buffer, size_t size) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    return read_fully(fFd, buffer, size);
}

ssize_t BFile::Write(const void* buffer, size_t size) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    return write_fully(fFd, buffer, size);
}

ssize_t BFile::ReadAt(off_t position, void* buffer, size_t size) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    // A negative position must be stopped here, because read_fully would take it as a request to
    // read at the descriptor's own position.
    if (position < 0)
        return B_BAD_VALUE;
    return read_fully(fFd, buffer, size, position);
}

ssize_t BFile::WriteAt(off_t position, const void* buffer, size_t size) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    // As in ReadAt: write_fully would take -1 as the current position and write there.
    if (position < 0)
        return B_BAD_VALUE;
    return write_fully(fFd, buffer, size, position);
}

off_t BFile::Seek(off_t position, uint32 seekMode) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    // Linux's lseek knows further modes, such as SEEK_DATA, which are kept out.
    if (seekMode != SEEK_SET && seekMode != SEEK_CUR && seekMode != SEEK_END)
        return B_BAD_VALUE;
    off_t result = lseek(fFd, position, static_cast<int>(seekMode));
    return result < 0 ? status_from_errno(errno) : result;
}

off_t BFile::Position() const {
    if (fInitStatus != B_OK)
        return fInitStatus;
    // Moving by zero from the current position reports it without changing it.
    off_t result = lseek(fFd, 0, SEEK_CUR);
    return result < 0 ? status_from_errno(errno) : result;
}

status_t BFile::SetSize(off_t size) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (size < 0)
        return B_BAD_VALUE;
    // Growing the file adds bytes that read as zero; the descriptor's position stays where it was,
    // even past a new, smaller end.
    return ftruncate(fFd, size) == 0 ? B_OK : status_from_errno(errno);
}

status_t BFile::GetSize(off_t* size) const {
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (size == nullptr)
        return B_BAD_VALUE;
    struct stat st;
    if (fstat(fFd, &st) != 0)
        return status_from_errno(errno);
    *size = st.st_size;
    return B_OK;
}
