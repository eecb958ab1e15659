#include "mailkit/query/index_batch.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <set>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/chain_runner.h"
#include "mailkit/query/index_folders.h"
#include "mailkit/query/mail_index.h"
#include "platform/storage/directory.h"
#include "platform/storage/fd_io.h"

namespace {

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

int64_t Nanoseconds(const struct timespec& time) {
    return (int64_t)time.tv_sec * 1000000000 + time.tv_nsec;
}

// What changes the names of a folder, and the folder itself going.
constexpr uint32_t kNameEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

} // namespace

IndexBatch::IndexBatch() = default;

IndexBatch::~IndexBatch() {
    Commit();
    if (fNoteFd >= 0)
        close(fNoteFd);
    if (fWatchFd >= 0)
        close(fWatchFd);
}

void IndexBatch::Watch(const std::string& folder) {
    struct stat st;
    if (fWatchFd >= 0 || stat(MailIndexPath().c_str(), &st) != 0)
        return;
    const std::string path = CanonicalFolder(ExpandMailPath(folder));
    int fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0)
        return;
    // The watch first: every change after the time read here shows as an event.
    if (inotify_add_watch(fd, path.c_str(), kNameEvents) < 0 || stat(path.c_str(), &st) != 0) {
        close(fd);
        return;
    }
    fWatchFd = fd;
    fWatched = path;
    fWatchedBefore = Nanoseconds(st.st_ctim);
}

// The watched folder's times, when the names of this batch are all that changed in it and a
// change after this call cannot share the time read here.
bool IndexBatch::WatchedTimes(FolderTimes* times) {
    if (fWatchFd < 0)
        return false;
    std::set<std::string> ours;
    for (const std::string& path : fPaths)
        ours.insert(path.substr(path.find_last_of('/') + 1));
    // The clock first, then the time, then the events: what changed up to the time read is
    // in the events.
    struct timespec coarse;
    clock_gettime(CLOCK_REALTIME_COARSE, &coarse);
    struct stat st;
    bool alone = stat(fWatched.c_str(), &st) == 0;
    alignas(struct inotify_event) char buffer[4096];
    ssize_t got = 0;
    while (alone && (got = read(fWatchFd, buffer, sizeof buffer)) > 0) {
        for (char* at = buffer; at < buffer + got;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(at);
            alone = alone && event->len > 0 && (event->mask & (IN_Q_OVERFLOW | IN_IGNORED)) == 0 &&
                    ours.count(event->name) > 0;
            at += sizeof(struct inotify_event) + event->len;
        }
    }
    alone = alone && got < 0 && errno == EAGAIN;
    close(fWatchFd);
    fWatchFd = -1;
    // A coarse clock stamps changes: one still at the tick of the time read could stamp a
    // later change with the same time, which no query would tell apart. (With fine-grained
    // times, a change after a read of the time gets a later one; the time is then ahead of
    // the coarse clock.)
    const int64_t after = Nanoseconds(st.st_ctim);
    if (!alone || after == Nanoseconds(coarse) || after == fWatchedBefore)
        return false;
    times->folder = fWatched;
    times->before = fWatchedBefore;
    times->after = after;
    return true;
}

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

void IndexBatch::Expect(const std::string& folder) {
    fTouched.push_back(folder);
    struct stat st;
    if (stat(MailIndexPath().c_str(), &st) == 0)
        WriteNote(true);
}

void IndexBatch::Outcome(const std::string& source, const MessageResult& result) {
    switch (result.outcome) {
    case MessageOutcome::kDone:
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
        if (fNoteFd < 0)
            return;
    }
    std::sort(fTouched.begin(), fTouched.end());
    fTouched.erase(std::unique(fTouched.begin(), fTouched.end()), fTouched.end());
    std::string text;
    for (const std::string& folder : fTouched)
        text += CanonicalFolder(folder) + "\n";
    if (ftruncate(fNoteFd, 0) == 0)
        write_fully(fNoteFd, text.data(), text.size(), 0);
    if (lock)
        flock(fNoteFd, LOCK_EX);
    else
        flock(fNoteFd, LOCK_UN);
}

void IndexBatch::DropNote() {
    if (fNoteFd < 0)
        return;
    unlink(fNote.c_str());
    close(fNoteFd);
    fNoteFd = -1;
    fNote.clear();
}

void IndexBatch::Commit() {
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
        FolderTimes times;
        const bool alone = WatchedTimes(&times);
        status = index->Apply(fPaths, fFolders, &error, alone ? &times : nullptr);
    }
    if (status == B_OK) {
        DropNote();
    } else {
        // The filing stands; the note, unlocked, has the next query compare these folders.
        WriteNote(false);
        static bool warned = false;
        if (!warned) {
            warned = true;
            fprintf(stderr,
                    "warning: the mail index could not be updated (%s); the next query brings "
                    "the folders up to date from the disk\n",
                    error.c_str());
        }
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
