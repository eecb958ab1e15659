/*
 * Gives finished message files a name in a mail folder and removes the file a message came from
 * only after the new name exists. OpenFolder comes first and yields the folder in which Deposit or
 * DepositLink names the message. Both normally end in Settle, which either finishes the deposit at
 * once or queues it for Commit. The queue and the folder cache are shared between threads under
 * fLock, and queued entries point at cached folders. A DepositFile holds its temporary state until
 * Name succeeds, and Discard clears up what is left.
 */
#include "mailkit/mail_deposit.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "mailkit/mail_file_name.h"
#include "platform/storage/entry.h"
#include "platform/storage/fd_io.h"
#include "platform/storage/node.h"
#include "platform/storage/private_file.h"
#include "platform/support/termination_signals.h"

namespace {

// Copies every attribute of `from` onto `to`. Failures are the platform's to report.
void CopyAttributes(BNode& from, BNode& to) {
    char name[B_ATTR_NAME_LENGTH + 1];
    from.RewindAttrs();
    while (from.GetNextAttrName(name) == B_OK) {
        attr_info info;
        if (from.GetAttrInfo(name, &info) != B_OK)
            continue;
        std::vector<char> value((size_t)info.size);
        ssize_t got = from.ReadAttr(name, info.type, 0, value.data(), value.size());
        // Only the bytes really read are written, so a value that shrank after GetAttrInfo is not
        // padded with zeros.
        if (got >= 0)
            to.WriteAttr(name, info.type, 0, value.data(), (size_t)got);
    }
}

// Syncing a folder puts its entries on disk, which syncing a file inside it does not guarantee.
status_t SyncFolderAt(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return status_from_errno(errno);
    // The status is taken before close, which may change errno.
    status_t status = fsync(fd) == 0 ? B_OK : status_from_errno(errno);
    close(fd);
    return status;
}

// Works on the text alone: "/a/b" gives "/a", "/a" gives "/", and a bare "a" gives ".".
std::string ParentOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Makes the folder `path` and its missing parents, with `sync` each synced into the folder
// that holds it: a message deposited there must not be lost with the folder's own name.
status_t MakeFolder(const std::string& path, bool sync, std::string* why) {
    // The missing folders have to be listed before create_directory runs, since afterwards nothing
    // tells new folders from old ones. Without sync the loop ends at once and the list stays
    // empty.
    std::vector<std::string> missing; // from the deepest up
    struct stat st;
    for (std::string at = path;
         sync && at != "/" && at != "." && stat(at.c_str(), &st) != 0 && errno == ENOENT;
         at = ParentOf(at))
        missing.push_back(at);
    status_t result = create_directory(path.c_str(), 0700);
    if (result != B_OK) {
        *why = "cannot make the folder " + path + ": " +
               (result == B_FILE_EXISTS ? std::string("a file of that name is in the way")
                                        : std::string(status_text(result)));
        return result;
    }
    // Goes from the top down. If only /m existed and /m/a/b was asked for, the list is /m/a/b,
    // /m/a; walking it backwards syncs /m for the entry a, then /m/a for the entry b.
    for (auto made = missing.rbegin(); made != missing.rend(); ++made) {
        if ((result = SyncFolderAt(ParentOf(*made))) != B_OK) {
            *why = "cannot sync the folder " + ParentOf(*made) + ": " + status_text(result);
            return result;
        }
    }
    return B_OK;
}

} // namespace

status_t DepositFolder::Open(const std::string& folderPath) {
    path = folderPath;
    status_t status = dir.SetTo(path.c_str());
    if (status != B_OK)
        return status;
    struct stat st;
    if (fstat(dir.FD(), &st) != 0)
        return status_from_errno(errno);
    // Commit groups deposits by this number, so that folders on one file system share a sync.
    device = st.st_dev;
    return B_OK;
}

std::string DepositFolder::PathOf(const BString& name) const {
    std::string full = path;
    if (full.empty() || full.back() != '/')
        full += '/';
    return full + name.String();
}

DepositFile::~DepositFile() {
    Discard();
}

status_t DepositFile::OpenUnnamed(const DepositFolder& folder) {
    Discard();
    fPath.clear();
    return fFile.SetToUnnamed(&folder.dir);
}

status_t DepositFile::OpenHidden(const DepositFolder& folder, const char* prefix, mode_t mode) {
    Discard();
    fPath.clear();
    if (folder.dir.InitCheck() != B_OK)
        return folder.dir.InitCheck();
    remove_stale_private_files_once(folder.path, prefix);
    std::string path;
    fLockFd = create_private_file(folder.PathOf(prefix).c_str(), &path);
    if (fLockFd < 0)
        return status_from_errno(errno);
    // Set before the steps that can still fail, so that Discard finds the file and unlinks it.
    fHiddenPath = path;
    status_t status = B_OK;
    if (mode != 0600 && fchmod(fLockFd, mode) != 0)
        status = status_from_errno(errno);
    // The file is opened a second time for the data. fLockFd stays apart from it, so closing fFile
    // does not close the descriptor that holds the lock.
    if (status == B_OK)
        status = fFile.SetTo(fHiddenPath.c_str(), B_READ_WRITE);
    if (status != B_OK)
        Discard();
    return status;
}

status_t DepositFile::CopyFrom(const std::string& source) {
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, so a link's
    // target is not copied in its place.
    int in = open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return status_from_errno(errno);
    status_t status = copy_fd(in, fFile.FD());
    close(in);
    if (status == B_OK) {
        BEntry entry(source.c_str());
        BNode from(&entry);
        CopyAttributes(from, fFile);
    }
    return status;
}

status_t DepositFile::Name(BDirectory& dir, const BString& baseName, BString* nameUsed) {
    if (!IsHidden()) {
        // The file stays open until this goes: where names are given in turn on one thread,
        // closing each file there would only lengthen the turn.
        status_t status = LinkOpenMailFile(dir, baseName, &fFile, nameUsed);
        if (status == B_OK)
            fPath = fFile.PathName();
        return status;
    }
    // The data descriptor is closed before the move, but fLockFd is kept until the move has
    // succeeded, so the file is still locked while it has its hidden name. If the move fails,
    // fHiddenPath is still set and Discard removes the file.
    fFile.Unset();
    status_t status = MoveIntoMailFile(dir, baseName, fHiddenPath.c_str(), nameUsed);
    if (status != B_OK)
        return status;
    fPath = dir.PathName();
    if (fPath.empty() || fPath.back() != '/')
        fPath += '/';
    fPath += nameUsed->String();
    // With the path cleared, IsHidden turns false and a later Discard has nothing to unlink.
    fHiddenPath.clear();
    close(fLockFd);
    fLockFd = -1;
    return B_OK;
}

// Can be called repeatedly and in any state, as each part is reset once released. A file that
// already has its final name is only closed, and fPath is kept.
void DepositFile::Discard() {
    fFile.Unset();
    if (!fHiddenPath.empty()) {
        unlink(fHiddenPath.c_str());
        fHiddenPath.clear();
    }
    if (fLockFd >= 0) {
        close(fLockFd);
        fLockFd = -1;
    }
}

bool DepositFile::NeedsHiddenFile(status_t depositStatus) {
    return errno_from_status(depositStatus) == ENOENT;
}

MailDeposit::MailDeposit(DepositSync sync) : fSync(sync) {}

MailDeposit::~MailDeposit() = default;

status_t MailDeposit::OpenFolder(const std::string& path, DepositFolder** folder,
                                 std::string* why) {
    // The lock is held while the folder is made and opened, so two threads asking for the same new
    // path get one DepositFolder. Other callers wait meanwhile, including those that queue a
    // deposit.
    std::lock_guard<std::mutex> lock(fLock);
    auto found = fFolders.find(path);
    if (found != fFolders.end()) {
        *folder = found->second.get();
        return B_OK;
    }
    auto opened = std::make_unique<DepositFolder>();
    // Made only when it is missing: a folder that exists costs one open.
    status_t result = opened->Open(path);
    if (result != B_OK) {
        // Any failure to open leads here, not just a missing folder; if the second open fails too,
        // its status is the one reported.
        if ((result = MakeFolder(path, fSync != DepositSync::kNone, why)) != B_OK)
            return result;
        if ((result = opened->Open(path)) != B_OK) {
            *why = "cannot open the folder " + path + ": " + status_text(result);
            return result;
        }
    }
    *folder = opened.get();
    // The map owns the folder on the heap, so the pointer handed out stays good as more folders
    // are added. Entries in fPending rely on that until Commit.
    fFolders[path] = std::move(opened);
    return B_OK;
}

status_t MailDeposit::Deposit(DepositFile& file, DepositFolder& folder, const BString& baseName,
                              const std::string& source, BString* nameUsed, std::string* why) {
    if (fSync == DepositSync::kEach && fsync(file.File().FD()) != 0) {
        status_t status = status_from_errno(errno);
        *why = "cannot sync the message written into " + folder.path + ": " + status_text(status);
        return status;
    }
    // A message that leaves a source takes its new name and leaves the old one in one step, as
    // far as a signal handler can see.
    std::optional<TerminationSignalHold> hold;
    // The hold is declared outside this branch so that it lasts until Settle has returned, past
    // the removal of the source.
    if (!source.empty())
        hold.emplace();
    status_t status = file.Name(folder.dir, baseName, nameUsed);
    if (status != B_OK) {
        *why = "cannot name " + folder.PathOf(*nameUsed) + ": " + status_text(status);
        return status;
    }
    return Settle(folder, *nameUsed, source, why);
}

status_t MailDeposit::DepositLink(BFile& message, const std::string& source, DepositFolder& folder,
                                  const BString& baseName, BString* nameUsed, std::string* why) {
    status_t result;
    if (fSync == DepositSync::kEach && (result = message.Sync()) != B_OK) {
        *why = "cannot sync " + source + ": " + status_text(result);
        return result;
    }
    // Taken after the sync, which can be slow and changes no names, and held to the end because a
    // source always exists here.
    TerminationSignalHold hold;
    result = LinkMailFile(folder.dir, baseName, source.c_str(), nameUsed);
    if (result == B_OK)
        return Settle(folder, *nameUsed, source, why);
    if (errno_from_status(result) == EXDEV)
        return result;
    if (!IsNoHardLinkStatus(result)) {
        *why = "cannot file " + source + " as " + folder.PathOf(*nameUsed) + ": " +
               status_text(result);
        return result;
    }
    // No hard links here: the message is renamed into place, and has no source left.
    if ((result = MoveIntoMailFile(folder.dir, baseName, source.c_str(), nameUsed)) != B_OK) {
        *why = "cannot file " + source + " as " + folder.PathOf(*nameUsed) + ": " +
               status_text(result);
        return result;
    }
    if (fSync == DepositSync::kDeferred) {
        std::lock_guard<std::mutex> lock(fLock);
        // The source is left empty because the rename used it up. That tells Commit to remove
        // nothing, neither an old name nor, after a failed sync, the new one.
        fPending.push_back({"", nameUsed->String(), &folder});
    } else if (fSync == DepositSync::kEach && (result = folder.dir.Sync()) != B_OK) {
        *why = "filed as " + folder.PathOf(*nameUsed) +
               ", but cannot sync the folder: " + status_text(result);
        // The new name is not taken back, unlike in Settle: after the rename it is the name the
        // message lives under, and unlinking it could lose the message.
        return result;
    }
    return B_OK;
}

status_t MailDeposit::Settle(DepositFolder& folder, const BString& name, const std::string& source,
                             std::string* why) {
    if (fSync == DepositSync::kDeferred) {
        std::lock_guard<std::mutex> lock(fLock);
        fPending.push_back({source, name.String(), &folder});
        return B_OK;
    }
    if (fSync == DepositSync::kEach) {
        status_t result = folder.dir.Sync();
        if (result != B_OK) {
            // The source has not been touched yet, so dropping the new name leaves a message that
            // has one where it was.
            unlinkat(folder.dir.FD(), name.String(), 0);
            *why = "cannot sync the folder " + folder.path + ": " + status_text(result);
            return result;
        }
    }
    // Reached with kEach once the folder is synced, and with kNone straight after naming.
    return source.empty() ? B_OK : RemoveSource(source, folder, name.String(), why);
}

status_t MailDeposit::RemoveSource(const std::string& source, DepositFolder& folder,
                                   const std::string& name, std::string* why) {
    // A source that is already gone counts as removed. Treating ENOENT as a failure would take
    // back the new name, which may be the last one the message has.
    if (unlink(source.c_str()) == 0 || errno == ENOENT)
        return B_OK;
    // Saved first, because the unlinkat below may overwrite errno.
    status_t result = status_from_errno(errno);
    unlinkat(folder.dir.FD(), name.c_str(), 0);
    if (fSync != DepositSync::kNone)
        folder.dir.Sync(); // or a crash could bring the new name back beside the old one
    *why = "cannot remove " + source + ": " + status_text(result);
    return result;
}

std::vector<MailDeposit::Committed> MailDeposit::Commit() {
    std::vector<Pending> pending;
    {
        std::lock_guard<std::mutex> lock(fLock);
        // The queue is swapped out under the lock and worked on without it, so other threads can
        // go on depositing during the slow syncs. What they add waits for the next Commit.
        pending.swap(fPending);
    }
    // One sync per file system: the data, attributes and names of every deposit on it.
    std::map<dev_t, status_t> synced;
    // The first deposit met on each device makes the call, and its result stands for the rest.
    // Three deposits in two folders of one device and a fourth on another device cost two syncfs
    // calls.
    for (const Pending& deposit : pending) {
        if (synced.count(deposit.folder->device) == 0) {
            int fd = deposit.folder->dir.FD();
            synced[deposit.folder->device] = syncfs(fd) == 0 ? B_OK : status_from_errno(errno);
        }
    }
    std::vector<Committed> done;
    done.reserve(pending.size());
    for (const Pending& deposit : pending) {
        Committed result;
        result.filed = deposit.folder->PathOf(deposit.name.c_str());
        // A deposit without a source is reported with its new path in both fields.
        result.source = deposit.source.empty() ? result.filed : deposit.source;
        result.status = synced[deposit.folder->device];
        if (result.status != B_OK) {
            result.reason = "cannot sync the folder " + deposit.folder->path + ": " +
                            status_text(result.status);
            // Only a deposit whose source still exists is undone; without one, the new name may
            // lead to the only copy.
            if (!deposit.source.empty())
                unlinkat(deposit.folder->dir.FD(), deposit.name.c_str(), 0);
        } else if (!deposit.source.empty()) {
            // The source goes only after its file system has synced without error. If it cannot be
            // removed, RemoveSource drops the new name and its error becomes the result for this
            // deposit alone.
            result.status =
                RemoveSource(deposit.source, *deposit.folder, deposit.name, &result.reason);
        }
        done.push_back(std::move(result));
    }
    return done;
}
