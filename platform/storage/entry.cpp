/*
 * Represents a file system entry by a resolved absolute path and a status, and asks the file
 * system anew at each query. The constructors that take a path go through SetTo, and the relative
 * form joins the directory's path to the name before using the plain one. Rename and MoveTo both
 * build a target path and leave the work to move_entry, which changes the stored path only after a
 * successful rename, so the object follows its file.
 */
#include "platform/storage/entry.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "platform/storage/directory.h"
#include "platform/storage/path.h"
#include "platform/storage/path_util.h"

using storage_internal::join_path;
using storage_internal::leaf_of;
using storage_internal::parent_of;

BEntry::BEntry() = default;

BEntry::BEntry(const char* path, bool traverse) {
    SetTo(path, traverse);
}

BEntry::BEntry(const BDirectory* dir, const char* path, bool traverse) {
    SetTo(dir, path, traverse);
}

BEntry::BEntry(const BEntry& other) = default;
BEntry& BEntry::operator=(const BEntry& other) = default;
BEntry::~BEntry() = default;

status_t BEntry::SetTo(const char* path, bool traverse) {
    // Clears the old path and status first, so a rejected path does not leave the previous entry
    // in place.
    Unset();
    if (status_t status = storage_internal::check_path(path); status != B_OK)
        return fInitStatus = status;
    std::string resolved;
    fInitStatus = storage_internal::resolve_entry(path, traverse, &resolved);
    // Even a failed entry keeps the path it was given, for messages.
    fPath = fInitStatus == B_OK ? resolved : storage_internal::absolute_path(path);
    return fInitStatus;
}

status_t BEntry::SetTo(const BDirectory* dir, const char* path, bool traverse) {
    status_t status = dir == nullptr ? B_BAD_VALUE : storage_internal::check_path(path);
    // These arguments are checked before path[0] is read and before dir is used.
    if (status != B_OK) {
        Unset();
        return fInitStatus = status;
    }
    // An absolute path ignores the directory, so even an uninitialised one will do here.
    if (path[0] == '/')
        return SetTo(path, traverse);
    if (dir->InitCheck() != B_OK) {
        Unset();
        return fInitStatus = dir->InitCheck();
    }
    std::string full = join_path(dir->PathName(), path);
    return SetTo(full.c_str(), traverse);
}

void BEntry::Unset() {
    fPath.clear();
    fInitStatus = B_NO_INIT;
}

status_t BEntry::InitCheck() const {
    return fInitStatus;
}

bool BEntry::Exists() const {
    struct stat st;
    // lstat does not follow links: a link whose target is gone still exists as an entry.
    return fInitStatus == B_OK && lstat(fPath.c_str(), &st) == 0;
}

bool BEntry::IsFile() const {
    struct stat st;
    return GetStat(&st) == B_OK && S_ISREG(st.st_mode);
}

bool BEntry::IsDirectory() const {
    struct stat st;
    return GetStat(&st) == B_OK && S_ISDIR(st.st_mode);
}

bool BEntry::IsSymLink() const {
    struct stat st;
    return GetStat(&st) == B_OK && S_ISLNK(st.st_mode);
}

// The type queries above rest on this. As lstat describes the link itself, IsFile is false for a
// link to a file unless SetTo has traversed it.
status_t BEntry::GetStat(struct stat* st) const {
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (st == nullptr)
        return B_BAD_VALUE;
    return lstat(fPath.c_str(), st) == 0 ? B_OK : status_from_errno(errno);
}

status_t BEntry::GetPath(BPath* path) const {
    if (path == nullptr)
        return B_BAD_VALUE;
    if (fInitStatus != B_OK) {
        path->Unset();
        return fInitStatus;
    }
    return path->SetTo(fPath.c_str());
}

status_t BEntry::GetName(char* buffer) const {
    if (buffer == nullptr)
        return B_BAD_VALUE;
    // Emptied first, so that the later failures leave a valid empty string in the buffer.
    buffer[0] = '\0';
    if (fInitStatus != B_OK)
        return fInitStatus;
    std::string leaf = leaf_of(fPath);
    // The limit includes the terminator: the longest accepted name has B_FILE_NAME_LENGTH - 1
    // characters, so a buffer of B_FILE_NAME_LENGTH bytes is enough for any name.
    if (leaf.size() >= B_FILE_NAME_LENGTH)
        return B_NAME_TOO_LONG;
    memcpy(buffer, leaf.c_str(), leaf.size() + 1);
    return B_OK;
}

// The path of the parent of an entry whose state is `init`, or why it has none.
static status_t parent_path(status_t init, const std::string& path, std::string* parent) {
    if (init != B_OK)
        return init;
    // The root has no parent, so a loop that climbs with GetParent ends here.
    if (path == "/")
        return B_ENTRY_NOT_FOUND;
    *parent = parent_of(path);
    return B_OK;
}

status_t BEntry::GetParent(BEntry* entry) const {
    std::string parent;
    status_t status = entry == nullptr ? B_BAD_VALUE : parent_path(fInitStatus, fPath, &parent);
    return status == B_OK ? entry->SetTo(parent.c_str()) : status;
}

status_t BEntry::GetParent(BDirectory* dir) const {
    std::string parent;
    status_t status = dir == nullptr ? B_BAD_VALUE : parent_path(fInitStatus, fPath, &parent);
    return status == B_OK ? dir->SetTo(parent.c_str()) : status;
}

status_t BEntry::Remove() {
    if (fInitStatus != B_OK)
        return fInitStatus;
    struct stat st;
    if (lstat(fPath.c_str(), &st) != 0)
        return status_from_errno(errno);
    // rmdir refuses a directory that still has entries, and unlink removes a link, not its target.
    // The object keeps its path and status afterwards, so Exists then answers false.
    int result = S_ISDIR(st.st_mode) ? rmdir(fPath.c_str()) : unlink(fPath.c_str());
    return result == 0 ? B_OK : status_from_errno(errno);
}

// Moves the entry at `*path` to the absolute path `target` (its parent resolved first) and
// updates `*path`; without `clobber` an existing entry there is left alone and B_FILE_EXISTS
// returned.
static status_t move_entry(std::string* path, const std::string& target, bool clobber) {
    std::string resolved;
    status_t status = storage_internal::resolve_entry(target.c_str(), false, &resolved);
    // Moving an entry onto itself ends here with B_OK. Without this test RENAME_NOREPLACE would
    // find the entry in its own way and fail with EEXIST.
    if (status != B_OK || resolved == *path)
        return status;
    int result = renameat2(AT_FDCWD, path->c_str(), AT_FDCWD, resolved.c_str(),
                           clobber ? 0 : RENAME_NOREPLACE);
    // EINVAL also arises when a directory is moved into itself; if the target name is free, the
    // plain rename below then fails with it again.
    if (result != 0 && !clobber && (errno == EINVAL || errno == ENOSYS)) {
        // A file system without RENAME_NOREPLACE: check, then rename.
        struct stat st;
        if (lstat(resolved.c_str(), &st) == 0)
            return B_FILE_EXISTS;
        result = rename(path->c_str(), resolved.c_str());
    }
    // On failure `*path` is untouched and still names the entry where it is.
    if (result != 0)
        return status_from_errno(errno);
    *path = resolved;
    return B_OK;
}

status_t BEntry::Rename(const char* path, bool clobber) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (path == nullptr || path[0] == '\0')
        return B_BAD_VALUE;
    // A relative name is taken in the entry's own directory.
    return move_entry(&fPath, join_path(parent_of(fPath), path), clobber);
}

status_t BEntry::MoveTo(BDirectory* dir, const char* path, bool clobber) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (dir == nullptr)
        return B_BAD_VALUE;
    // Without a name the entry keeps its own: "/a/x" moved to the directory "/b" becomes "/b/x".
    std::string leaf = (path != nullptr && path[0] != '\0') ? std::string(path) : leaf_of(fPath);
    // An absolute name does not use the directory, so its state matters only for a relative one.
    if (leaf[0] != '/' && dir->InitCheck() != B_OK)
        return dir->InitCheck();
    return move_entry(&fPath, join_path(dir->PathName(), leaf.c_str()), clobber);
}

bool BEntry::operator==(const BEntry& other) const {
    // Entries that are not both valid are compared by status alone, so two failures with the same
    // code are equal whatever their paths.
    if (fInitStatus != B_OK || other.fInitStatus != B_OK)
        return fInitStatus == other.fInitStatus;
    // The comparison is textual: two hard links to one file are different entries.
    return fPath == other.fPath;
}
