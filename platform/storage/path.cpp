/*
 * Keeps an absolute path as a string next to a status that says whether the string counts. The
 * directory and entry forms of SetTo, and Append, hand over to the SetTo that takes a path string;
 * it clears the old value, joins, resolves if asked and stores the result last. The readers look
 * at the status first, so a failed set reads as no path.
 */
#include "platform/storage/path.h"

#include "platform/storage/directory.h"
#include "platform/storage/entry.h"
#include "platform/storage/path_util.h"

using storage_internal::join_path;

BPath::BPath() = default;

BPath::BPath(const char* dir, const char* leaf, bool normalize) {
    SetTo(dir, leaf, normalize);
}

BPath::BPath(const BDirectory* dir, const char* leaf, bool normalize) {
    SetTo(dir, leaf, normalize);
}

BPath::BPath(const BEntry* entry) {
    SetTo(entry);
}

BPath::BPath(const BPath& other) = default;
BPath& BPath::operator=(const BPath& other) = default;
BPath::~BPath() = default;

status_t BPath::SetTo(const char* path, const char* leaf, bool normalize) {
    Unset();
    if (path == nullptr || path[0] == '\0')
        return fInitStatus = B_BAD_VALUE;
    // A leaf is a name relative to the path, never a path of its own.
    if (leaf != nullptr && leaf[0] == '/')
        return fInitStatus = B_BAD_VALUE;
    std::string full = join_path(storage_internal::absolute_path(path), leaf);
    if (normalize) {
        std::string resolved;
        // With traverse false, a final symbolic link stays in the path under its own name.
        status_t status = storage_internal::resolve_entry(full.c_str(), false, &resolved);
        if (status != B_OK)
            return fInitStatus = status;
        full = resolved;
    }
    fPath = full;
    return fInitStatus = B_OK;
}

status_t BPath::SetTo(const BDirectory* dir, const char* leaf, bool normalize) {
    Unset();
    if (dir == nullptr || dir->InitCheck() != B_OK)
        return fInitStatus = dir == nullptr ? B_BAD_VALUE : dir->InitCheck();
    return SetTo(dir->PathName(), leaf, normalize);
}

status_t BPath::SetTo(const BEntry* entry) {
    Unset();
    if (entry == nullptr || entry->InitCheck() != B_OK)
        return fInitStatus = entry == nullptr ? B_BAD_VALUE : entry->InitCheck();
    return SetTo(entry->PathName());
}

void BPath::Unset() {
    fPath.clear();
    fInitStatus = B_NO_INIT;
}

status_t BPath::InitCheck() const {
    return fInitStatus;
}

status_t BPath::Append(const char* path, bool normalize) {
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (path == nullptr || path[0] == '\0')
        return B_OK;
    // SetTo clears fPath before it reads its argument, so the old path must be copied out first.
    // If SetTo then fails, the old path is gone.
    std::string base = fPath;
    return SetTo(base.c_str(), path, normalize);
}

const char* BPath::Path() const {
    return fInitStatus == B_OK ? fPath.c_str() : nullptr;
}

const char* BPath::Leaf() const {
    if (fInitStatus != B_OK)
        return nullptr;
    // A set path begins with a slash, so rfind finds one: "/boot/home" gives 5 and the leaf
    // "home", while "/" gives an empty leaf.
    size_t slash = fPath.rfind('/');
    return fPath.c_str() + slash + 1;
}

status_t BPath::GetParent(BPath* path) const {
    if (path == nullptr)
        return B_BAD_VALUE;
    if (fInitStatus != B_OK)
        return fInitStatus;
    if (fPath == "/")
        return B_ENTRY_NOT_FOUND;
    // The parent is a separate string, so `path` may be this object.
    return path->SetTo(storage_internal::parent_of(fPath).c_str());
}

bool BPath::operator==(const BPath& other) const {
    // Two paths that are not set are equal, whatever their error codes.
    return Path() == nullptr ? other.Path() == nullptr
                             : other.Path() != nullptr && fPath == other.fPath;
}
