#include "mailkit/mail_file_name.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace {

constexpr int32 kMaxBaseNameLength = 240;

bool IsExistsStatus(status_t status) {
    return status == B_FILE_EXISTS || status == EEXIST;
}

// The lowest number after a base name that is not known to be taken, per directory and base
// name. A number is known taken once this process has created it or found it existing; so a
// mailbox whose messages all share one name costs one creation attempt each instead of a scan
// from the start, and still gets the names that trying " 1", " 2", ... in turn would give.
struct NameKey {
    dev_t device;
    ino_t inode;
    std::string baseName;
    bool operator<(const NameKey& other) const {
        return std::tie(baseName, device, inode) <
               std::tie(other.baseName, other.device, other.inode);
    }
};

std::mutex sKnownTakenLock;
std::atomic<bool> sAnyKnownTaken{false}; // until a name collides, nothing is looked up

std::map<NameKey, int32>& KnownTaken() {
    static std::map<NameKey, int32> known;
    return known;
}

// True when some folder has a number remembered for `baseName`.
bool HasCollided(const std::string& baseName) {
    if (!sAnyKnownTaken.load(std::memory_order_acquire))
        return false;
    std::lock_guard<std::mutex> guard(sKnownTakenLock);
    auto first = KnownTaken().lower_bound(NameKey{0, 0, baseName});
    return first != KnownTaken().end() && first->first.baseName == baseName;
}

int32 FirstNumberToTry(const NameKey& key) {
    std::lock_guard<std::mutex> guard(sKnownTakenLock);
    auto known = KnownTaken().find(key);
    return known != KnownTaken().end() ? known->second : 0;
}

void RememberTaken(const NameKey& key, int32 firstFree) {
    std::lock_guard<std::mutex> guard(sKnownTakenLock);
    int32& known = KnownTaken()[key];
    if (firstFree > known)
        known = firstFree;
    sAnyKnownTaken.store(true, std::memory_order_release);
}

BString NumberedName(const BString& baseName, int32 number) {
    if (number == 0)
        return baseName;
    BString name(baseName);
    name << " " << number;
    return name;
}

} // namespace

BString MakeMailFileName(const MailFileInfo& info) {
    // Only the first kMaxBaseNameLength bytes of the name survive the cut below, so no more
    // of a text is taken: a subject may be as large as the message.
    auto append = [](BString& to, const BString& text) {
        to.Append(text.String(), std::min(text.Length(), kMaxBaseNameLength));
    };
    BString name;
    if (!info.thread.IsEmpty() && info.thread[0] == '.')
        name = "_";
    append(name, info.thread);

    struct tm local;
    memset(&local, 0, sizeof(local));
    localtime_r(&info.when, &local);
    char stamp[64];
    snprintf(stamp, sizeof(stamp), "%04d%02d%02d%02d%02d%02d", local.tm_year + 1900,
             local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    name << " " << stamp << " ";
    append(name, info.name);

    name.Truncate(kMaxBaseNameLength);
    name.ReplaceSet("/'\"!<>", '_');
    while (name.FindFirst("  ") >= 0)
        name.ReplaceAll("  ", " ");
    return name;
}

namespace {

bool NameExists(int dirFd, const BString& name) {
    struct stat st;
    return fstatat(dirFd, name.String(), &st, AT_SYMLINK_NOFOLLOW) == 0;
}

// Tries `baseName`, then the name followed by " 1", " 2" and so on, with `take`, until it
// succeeds or fails for a reason other than an existing entry.
template <typename Take>
status_t TakeFreeName(const BDirectory& dir, const BString& baseName, BString* nameUsed,
                      Take take) {
    // Most names are new: the folder's identity is looked up only for a name that has
    // collided, in this folder or another, so that a plain name costs one creation attempt.
    NameKey key{0, 0, {}};
    bool keyed = false;
    bool looked = false;
    auto lookUp = [&] {
        key.baseName = baseName.Std();
        struct stat dirStat;
        keyed = dir.FD() >= 0 && fstat(dir.FD(), &dirStat) == 0;
        if (keyed) {
            key.device = dirStat.st_dev;
            key.inode = dirStat.st_ino;
        }
        looked = true;
    };

    int32 number = 0;
    if (HasCollided(baseName.Std())) {
        lookUp();
        number = keyed ? FirstNumberToTry(key) : 0;
    }
    // The remembered numbers hold only while the names they stand for are still there: a
    // folder removed and made again may come back with the same inode, and other programs may
    // remove files. Where the first or the last name known taken is gone, start again from
    // the plain name.
    if (number > 0 && (!NameExists(dir.FD(), baseName) ||
                       !NameExists(dir.FD(), NumberedName(baseName, number - 1)))) {
        std::lock_guard<std::mutex> guard(sKnownTakenLock);
        KnownTaken().erase(key);
        number = 0;
    }
    for (;; number++) {
        *nameUsed = NumberedName(baseName, number);
        status_t status = take(*nameUsed);
        if (status == B_OK) {
            // Only names that collided are remembered, so that the table grows with the
            // collisions rather than with every message filed.
            if (keyed && number > 0)
                RememberTaken(key, number + 1);
            return B_OK;
        }
        if (!IsExistsStatus(status)) {
            if (keyed && number > 0)
                RememberTaken(key, number);
            return status;
        }
        if (!looked)
            lookUp();
    }
}

} // namespace

status_t CreateMailFile(BDirectory& dir, const BString& baseName, BFile* file, BString* nameUsed) {
    return TakeFreeName(dir, baseName, nameUsed, [&](const BString& name) {
        return file->SetTo(&dir, name.String(), B_READ_WRITE | B_CREATE_FILE | B_FAIL_IF_EXISTS);
    });
}

BString FreeMailFileName(const BDirectory& dir, const BString& baseName) {
    for (int32 number = 0;; number++) {
        BString name = NumberedName(baseName, number);
        if (!NameExists(dir.FD(), name))
            return name;
    }
}

status_t LinkMailFile(BDirectory& dir, const BString& baseName, const char* path,
                      BString* nameUsed) {
    if (dir.FD() < 0)
        return dir.InitCheck() != B_OK ? dir.InitCheck() : B_NO_INIT;
    return TakeFreeName(dir, baseName, nameUsed, [&](const BString& name) -> status_t {
        if (linkat(AT_FDCWD, path, dir.FD(), name.String(), 0) == 0)
            return B_OK;
        return status_from_errno(errno);
    });
}

status_t LinkOpenMailFile(BDirectory& dir, const BString& baseName, BFile* file,
                          BString* nameUsed) {
    return TakeFreeName(dir, baseName, nameUsed,
                        [&](const BString& name) { return file->LinkInto(&dir, name.String()); });
}

bool IsNoHardLinkStatus(status_t status) {
    int error = errno_from_status(status);
    return error == EPERM || error == ENOTSUP || error == EMLINK;
}

status_t MoveIntoMailFile(BDirectory& dir, const BString& baseName, const char* path,
                          BString* nameUsed) {
    status_t status = LinkMailFile(dir, baseName, path, nameUsed);
    if (status == B_OK) {
        unlink(path);
        return B_OK;
    }
    if (!IsNoHardLinkStatus(status))
        return status;
    BFile reserved;
    status = CreateMailFile(dir, baseName, &reserved, nameUsed);
    reserved.Unset();
    if (status != B_OK)
        return status;
    if (renameat(AT_FDCWD, path, dir.FD(), nameUsed->String()) != 0) {
        status = status_from_errno(errno);
        unlinkat(dir.FD(), nameUsed->String(), 0);
    }
    return status;
}
