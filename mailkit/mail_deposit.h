// Putting a message file into a mail folder: it shows there only whole (data and attributes),
// under a free name (mail_file_name.h), and, as the deposit is asked, on disk under that name
// before the file it came from goes. The filing of inbound mail, the outbound queue and the
// splitter all deposit through here.
//
// A new message is written into a DepositFile: a file without a name (O_TMPFILE), or a hidden
// file of the folder, locked while it is open. An existing message file (a spool file, a
// message of a run) is deposited by a hard link where it is on the folder's file system
// (DepositLink), else copied into a DepositFile first. Then, for each message:
//
//   1. the file is synced (its data, size and attributes are on disk before a name leads there);
//   2. it takes its free name by a link (a rename where the file system has no hard links);
//   3. the folder is synced (the name is on disk); a failure takes the name back;
//   4. the source, if any, is removed; where it cannot be, the new name goes again (and the
//      folder is synced), so that a message is never both deposited and still at its source.
//
// The termination signals wait from step 2 to step 4 of a message with a source. Deferred, steps
// 1, 3 and 4 wait for Commit, which makes a whole batch durable with one syncfs per file system
// and then removes the sources: until then a message with a source is there twice, which loses
// nothing. Unsynced, only steps 2 and 4 are made.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include "platform/storage/directory.h"
#include "platform/storage/file.h"
#include "platform/support/bstring.h"
#include "platform/support/status.h"

// A folder deposited into, held open.
struct DepositFolder {
    // Opens the existing folder at `path`; makes nothing.
    status_t Open(const std::string& path);
    // `name` in this folder.
    std::string PathOf(const BString& name) const;

    std::string path;
    BDirectory dir;
    dev_t device = 0;
};

// A new message file that has no visible name until the deposit gives it one; dropped, with
// nothing left of it, when it is destroyed or discarded before that.
class DepositFile {
  public:
    DepositFile() = default;
    ~DepositFile();
    DepositFile(const DepositFile&) = delete;
    DepositFile& operator=(const DepositFile&) = delete;

    // Opens a new, empty, read-write file in `folder` without a name. Fails where the file
    // system makes no such file.
    status_t OpenUnnamed(const DepositFolder& folder);
    // Opens a new, empty, read-write file under a hidden name `prefix` and six random
    // characters, locked while it is open, with the mode `mode`. Such files whose lock is free
    // (their process died) are removed the first time this process opens one there with that
    // prefix.
    status_t OpenHidden(const DepositFolder& folder, const char* prefix, mode_t mode = 0600);
    // Fills the file with the data and every attribute of the file at `source`.
    status_t CopyFrom(const std::string& source);

    BFile& File() { return fFile; }
    bool IsHidden() const { return !fHiddenPath.empty(); }
    // While the file is hidden, its path.
    const std::string& HiddenPath() const { return fHiddenPath; }
    // Once deposited, its path (a file that had no name stays open until this goes).
    const std::string& Path() const { return fPath; }
    void Discard();

    // True where an unnamed file could not be named in a way that a hidden file avoids (/proc
    // is not there to name it by): write the message again with OpenHidden.
    static bool NeedsHiddenFile(status_t depositStatus);

  private:
    friend class MailDeposit;
    status_t Name(BDirectory& dir, const BString& baseName, BString* nameUsed);

    BFile fFile;
    std::string fHiddenPath; // while a hidden file is unnamed
    int fLockFd = -1;        // holds the hidden file's lock
    std::string fPath;
};

enum class DepositSync {
    kEach,     // steps 1 to 4 for each message
    kDeferred, // steps 1, 3 and 4 in Commit, for all deposits since the last
    kNone,     // no syncs: output that can be made again from its input
};

// Deposits messages, keeping every folder it opened open. Deposits may be made from several
// threads at once; a Commit covers the deferred deposits that returned before it began.
class MailDeposit {
  public:
    explicit MailDeposit(DepositSync sync);
    ~MailDeposit();
    MailDeposit(const MailDeposit&) = delete;
    MailDeposit& operator=(const MailDeposit&) = delete;

    // The folder at `path`, opened once; made when missing (with its missing parents, each
    // synced into the folder that holds it unless unsynced). `why` says why it cannot be.
    status_t OpenFolder(const std::string& path, DepositFolder** folder, std::string* why);

    // Deposits the written `file` into `folder` under the free name for `baseName`, taking the
    // file at `source` (when not empty) away. `nameUsed` receives the name given, or the one
    // last tried on failure. On failure `file` is still unnamed, `source` is where it was and
    // `why` says what failed.
    status_t Deposit(DepositFile& file, DepositFolder& folder, const BString& baseName,
                     const std::string& source, BString* nameUsed, std::string* why);
    // Deposits the message file at `source` itself, open as `message` and on the file system of
    // `folder`, with the data and attributes it has: linked under its free name, or renamed
    // where there are no hard links. The status of EXDEV (nothing done, `why` empty) where the
    // link is refused across mounts of one file system: copy it into a DepositFile then.
    status_t DepositLink(BFile& message, const std::string& source, DepositFolder& folder,
                         const BString& baseName, BString* nameUsed, std::string* why);

    // What Commit did with one deposit.
    struct Committed {
        std::string source; // the old name, gone unless `status` is an error
        std::string filed;  // the new name, gone again if `status` is an error
        status_t status = B_OK;
        std::string reason; // why it failed
    };
    // Deferred: syncs each file system deposited into once, then removes the sources; the
    // deposits in order. Where a sync fails, the deposits on that file system are undone: the
    // new names go and the messages stay at their sources; so is a deposit whose source cannot
    // be removed. A deposit that was a rename (no hard links) has no source left to return to:
    // it stays, reported as failed.
    std::vector<Committed> Commit();

  private:
    struct Pending {
        std::string source; // to remove once durable; empty when already gone
        std::string name;   // the new name in `folder`
        DepositFolder* folder = nullptr;
    };
    status_t Settle(DepositFolder& folder, const BString& name, const std::string& source,
                    std::string* why);
    status_t RemoveSource(const std::string& source, DepositFolder& folder, const std::string& name,
                          std::string* why);

    const DepositSync fSync;
    std::mutex fLock; // fFolders and fPending
    std::map<std::string, std::unique_ptr<DepositFolder>> fFolders;
    std::vector<Pending> fPending;
};
