/*
 * Collects the paths and folders that filing touched and hands them to the mail index in one Apply
 * at Commit. Beside them it keeps a list of touched folders, which goes into a pending note on
 * disk. Expect writes that note, locked, before changes are made; a successful Commit deletes it,
 * and a failed one rewrites it and leaves it unlocked for the next query.
 */
#include "mailkit/query/index_batch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mailkit/chain/chain_runner.h"
#include "mailkit/query/index_folders.h"
#include "mailkit/query/mail_index.h"
#include "platform/storage/directory.h"
#include "platform/storage/fd_io.h"

namespace {

// "/a/b/m" gives "/a/b", "/m" gives "/", and a bare "m" gives ".".
std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

IndexBatch::IndexBatch() = default;

IndexBatch::~IndexBatch() {
    Commit();
    if (fNoteFd >= 0)
        close(fNoteFd);
}

// Filed, Removed and Changed all record just the path: what became of the message is read from the
// disk at Commit, so the order of calls for one path does not matter.
void IndexBatch::Filed(const std::string& path) {
    fPaths.push_back(path);
    fTouched.push_back(FolderOf(path));
}

void IndexBatch::Removed(const std::string& path) {
    Filed(path); // read again at Commit, and gone
}

void IndexBatch::Changed(const std::string& path) {
    Filed(path);
}

void IndexBatch::FolderChanged(const std::string& folder) {
    // A folder that was never made holds nothing new.
    struct stat st;
    if (stat(folder.c_str(), &st) != 0)
        return;
    fFolders.push_back(folder);
    fTouched.push_back(folder);
}

// Without an index there is nothing to bring up to date later, so no note is written.
void IndexBatch::Expect(const std::string& folder) {
    fTouched.push_back(folder);
    struct stat st;
    if (stat(MailIndexPath().c_str(), &st) == 0)
        WriteNote(true);
}

void IndexBatch::Outcome(const std::string& source, const MessageResult& result) {
    switch (result.outcome) {
    case MessageOutcome::kDone:
        // A move from /in/m to /work/m records both paths, so that the old entry goes as the new
        // one comes. When the path stayed the same, one reading is enough.
        Filed(result.where);
        if (source != result.where)
            Removed(source);
        break;
    case MessageOutcome::kDeleted:
        Removed(source);
        break;
    case MessageOutcome::kFailed:
        if (!result.where.empty())
            Changed(result.where);
        break;
    }
}

void IndexBatch::WriteNote(bool lock) {
    const std::string dir = PendingNotesDir(MailIndexPath());
    if (fNoteFd < 0) {
        create_directory(dir.c_str(), 0700);
        fNoteFd = create_temp_file(dir + "/note-" + std::to_string(getpid()) + "-", &fNote);
        // Without a note the batch still works; only the hint for the next query is lost.
        if (fNoteFd < 0)
            return;
    }
    // Each filed message adds its folder again, so repeats are removed before writing.
    std::sort(fTouched.begin(), fTouched.end());
    fTouched.erase(std::unique(fTouched.begin(), fTouched.end()), fTouched.end());
    std::string text;
    for (const std::string& folder : fTouched)
        text += CanonicalFolder(folder) + "\n";
    if (ftruncate(fNoteFd, 0) == 0)
        write_fully(fNoteFd, text.data(), text.size(), 0);
    // The system drops this lock when the process dies, which leaves the note unlocked just as a
    // failed Commit does.
    if (lock)
        flock(fNoteFd, LOCK_EX);
    else
        flock(fNoteFd, LOCK_UN);
}

void IndexBatch::DropNote() {
    if (fNoteFd < 0)
        return;
    // The name goes before the lock does, so the finished note is never found by name and
    // unlocked.
    unlink(fNote.c_str());
    close(fNoteFd);
    fNoteFd = -1;
    fNote.clear();
}

void IndexBatch::Commit() {
    // Expect alone may have left a note; with no change recorded, it has no further use.
    if (fPaths.empty() && fFolders.empty()) {
        DropNote();
        fTouched.clear();
        return;
    }
    // No index yet (the first query reads everything), or none that this user can reach
    // (another user's home): nothing to tell.
    const std::string indexPath = MailIndexPath();
    struct stat st;
    if (stat(indexPath.c_str(), &st) != 0) {
        fPaths.clear();
        fFolders.clear();
        fTouched.clear();
        DropNote();
        return;
    }
    std::unique_ptr<MailIndex> index;
    std::string error;
    status_t status = MailIndex::Open(indexPath, false, &index, &error);
    if (status == B_OK) {
        index->ForFiling();
        status = index->Apply(fPaths, fFolders, &error);
    }
    if (status == B_OK) {
        DropNote();
    } else {
        // The filing stands; the note, unlocked, has the next query compare these folders.
        WriteNote(false);
        // Shared by all batches of the process, so a long run of failing commits warns once.
        static bool warned = false;
        if (!warned) {
            warned = true;
            fprintf(stderr,
                    "warning: the mail index could not be updated (%s); the next query brings "
                    "the folders up to date from the disk\n",
                    error.c_str());
        }
        // Closed but not unlinked: the file must outlive this batch. Clearing the name makes a
        // later WriteNote start a new note.
        if (fNoteFd >= 0) {
            close(fNoteFd);
            fNoteFd = -1;
            fNote.clear();
        }
    }
    fPaths.clear();
    fFolders.clear();
    fTouched.clear();
}
