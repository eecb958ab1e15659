/*
 * Keeps a message file out of sight until it is whole, in one of two modes told apart by whether
 * fHiddenPath is set. Open starts the file, the caller writes through File, and Name publishes it.
 * Discard, which Open and the destructor also run, removes a hidden file that was never named.
 */
#include "converters/whole_message_file.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

#include "mailkit/mail_file_name.h"
#include "platform/storage/private_file.h"

namespace {

const char kHiddenPrefix[] = ".spoolsplit-";

} // namespace

WholeMessageFile::~WholeMessageFile() {
    Discard();
}

status_t WholeMessageFile::Open(const BDirectory& dir, bool hidden) {
    Discard();
    fPath.clear();
    if (!hidden)
        return fFile.SetToUnnamed(&dir);
    if (dir.InitCheck() != B_OK)
        return dir.InitCheck();
    std::string folder = dir.PathName();
    remove_stale_private_files_once(folder, kHiddenPrefix);
    std::string path;
    fLockFd = create_private_file(folder + "/" + kHiddenPrefix, &path);
    if (fLockFd < 0)
        return status_from_errno(errno);
    fHiddenPath = path;
    // A private file is made for its owner alone; a message file gets the mode that a file
    // made without a name gets.
    mode_t mask = umask(0);
    // The mask can only be read by setting it, so it is put back at once. A mask of 022 gives the
    // file mode 0644.
    umask(mask);
    status_t status = fchmod(fLockFd, 0666 & ~mask) == 0 ? B_OK : status_from_errno(errno);
    if (status == B_OK)
        status = fFile.SetTo(fHiddenPath.c_str(), B_READ_WRITE);
    if (status != B_OK)
        Discard();
    return status;
}

status_t WholeMessageFile::Name(BDirectory& dir, const BString& baseName, BString* nameUsed) {
    if (!IsHidden()) {
        status_t status = LinkOpenMailFile(dir, baseName, &fFile, nameUsed);
        if (status == B_OK) {
            fPath = fFile.PathName();
            fFile.Unset();
        }
        return status;
    }
    fFile.Unset();
    status_t status = MoveIntoMailFile(dir, baseName, fHiddenPath.c_str(), nameUsed);
    // The hidden path and the lock stay set here, so Discard can still remove the file.
    if (status != B_OK)
        return status;
    fPath = dir.PathName();
    if (fPath.empty() || fPath.back() != '/')
        fPath += '/';
    fPath += nameUsed->String();
    // With the path forgotten, a later Discard has nothing to unlink.
    fHiddenPath.clear();
    close(fLockFd);
    fLockFd = -1;
    return B_OK;
}

void WholeMessageFile::Discard() {
    fFile.Unset();
    // The hidden name goes before the lock does, so the file never stands unlocked under that
    // name.
    if (!fHiddenPath.empty()) {
        unlink(fHiddenPath.c_str());
        fHiddenPath.clear();
    }
    if (fLockFd >= 0) {
        close(fLockFd);
        fLockFd = -1;
    }
}

bool WholeMessageFile::NeedsHiddenFile(status_t nameStatus) {
    return errno_from_status(nameStatus) == ENOENT;
}
