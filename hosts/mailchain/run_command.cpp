// mailchain run CHAIN PATH...: one run of an inbound chain over message files and folders.
//
// Runs may overlap (a cron line that fires while the last run still works): each message file
// is claimed with an exclusive flock(2) before its chain runs, and a file that another process
// holds, or that is gone by the time it is claimed, is that process's to file. Only regular
// files are taken, never through a symbolic link: the folders given are the only ones written.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hosts/mailchain/command.h"
#include "hosts/mailchain/folder_reader.h"
#include "hosts/mailchain/host_chain.h"
#include "mailkit/chain/filing_batch.h"
#include "mailkit/chain/filing_stage.h"

namespace {

// What an entry that is no message file is, for the line that says it was skipped.
std::string Skipped(const std::string& path, mode_t mode) {
    const char* kind = S_ISLNK(mode)                    ? "a symbolic link"
                       : S_ISDIR(mode)                  ? "a folder"
                       : S_ISFIFO(mode)                 ? "a named pipe"
                       : S_ISSOCK(mode)                 ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : "not a regular file";
    return path + ": skipped, " + kind;
}

// One PATH of the command line: a message file, or a folder whose message files are read a
// chunk at a time.
struct Source {
    std::string path; // resolved
    std::unique_ptr<FolderReader> folder;
    bool taken = false; // the file itself has been given
};

// Opens what PATH stands for: the file itself, or the visible regular files of a folder in
// name order. Problems are added to `problems`; the folder's other entries (links,
// subfolders, pipes...) to `skipped`, sorted. False when there is nothing to run over.
bool OpenSource(const std::string& path, Source* source, std::vector<std::string>* problems,
                std::vector<std::string>* skipped) {
    char resolved[PATH_MAX];
    struct stat st;
    if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &st) != 0) {
        problems->push_back(path + ": " + strerror(errno));
        return false;
    }
    source->path = resolved;
    if (S_ISREG(st.st_mode))
        return true;
    if (!S_ISDIR(st.st_mode)) {
        problems->push_back(path + ": not a message file or folder");
        return false;
    }
    source->folder = std::make_unique<FolderReader>();
    std::vector<std::pair<std::string, mode_t>> others;
    if (!source->folder->Open(resolved, &others)) {
        problems->push_back(path + ": " + strerror(errno));
        return false;
    }
    std::vector<std::string> lines;
    for (const auto& [name, mode] : others)
        lines.push_back(Skipped(source->path + "/" + name, mode));
    std::sort(lines.begin(), lines.end());
    skipped->insert(skipped->end(), lines.begin(), lines.end());
    return true;
}

// The next message file of `source`; `rereading` tells that it comes from a later read of its
// folder than the first.
bool NextFile(Source& source, std::string* file, bool* rereading) {
    *rereading = false;
    if (!source.folder) {
        if (source.taken)
            return false;
        source.taken = true;
        *file = source.path;
        return true;
    }
    std::string name;
    if (!source.folder->Next(&name))
        return false;
    *rereading = source.folder->Rereading();
    *file = source.path + "/" + name;
    return true;
}

enum class Claim {
    kTaken,     // ours: `fd` holds the lock until the message is done
    kElsewhere, // gone, or held by another process: not ours to file
    kLater,     // changed since the run began: for the next run
    kSkipped,   // no regular file (any more): `why` says what it is
    kFailed,    // cannot be opened: `why` says why
};

// Claims the message file at `path` for this run. The checks are made on the opened file, so
// what is checked is what is filed. With `since`, a file changed at or after that time (a
// message this run filed into the folder being read, or one that arrived meanwhile) is left.
Claim ClaimMessage(const std::string& path, const timespec* since, int* fd, std::string* why) {
    *fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (*fd < 0) {
        int error = errno;
        struct stat st;
        if (error == ENOENT)
            return Claim::kElsewhere;
        if (error == ELOOP && lstat(path.c_str(), &st) == 0) {
            *why = Skipped(path, st.st_mode);
            return Claim::kSkipped;
        }
        *why = strerror(error);
        return Claim::kFailed;
    }
    struct stat opened, named;
    Claim claim = Claim::kTaken;
    if (fstat(*fd, &opened) != 0) {
        *why = strerror(errno);
        claim = Claim::kFailed;
    } else if (!S_ISREG(opened.st_mode)) {
        *why = Skipped(path, opened.st_mode);
        claim = Claim::kSkipped;
    } else if (since != nullptr && (opened.st_ctim.tv_sec > since->tv_sec ||
                                    (opened.st_ctim.tv_sec == since->tv_sec &&
                                     opened.st_ctim.tv_nsec >= since->tv_nsec))) {
        claim = Claim::kLater;
    } else if (flock(*fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            claim = Claim::kElsewhere;
        } else {
            *why = strerror(errno);
            claim = Claim::kFailed;
        }
    } else if (lstat(path.c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
               named.st_ino != opened.st_ino) {
        claim = Claim::kElsewhere; // filed by the process that held it before us
    }
    if (claim != Claim::kTaken) {
        close(*fd);
        *fd = -1;
    }
    return claim;
}

// Messages filed between two syncs; each holds its claim's descriptor until then.
const size_t kBatchSize = 256;

int RunChain(CommandCall& call) {
    const RunFlags& flags = call.flags;
    // The time stamps of files that change from now on are not before this.
    timespec started;
    clock_gettime(CLOCK_REALTIME_COARSE, &started);
    std::vector<Source> sources;
    std::vector<std::string> problems, skipped;
    for (const std::string& path : call.args) {
        Source source;
        if (OpenSource(path, &source, &problems, &skipped))
            sources.push_back(std::move(source));
    }
    for (const std::string& problem : problems)
        PrintError(problem);
    for (const std::string& line : skipped)
        PrintError(line);

    FilingStage* filing = nullptr;
    int refused = kExitOK;
    std::unique_ptr<ChainRunner> runner = call.StartChain(&refused, &filing);
    if (!runner)
        return refused;
    // Filed messages are made durable a batch at a time: a message of the batch leaves its old
    // name, and is reported, only once the batch is on disk. With --show-headers each message is
    // a batch of its own, so that its headers follow what its stages printed.
    int failed = (int)problems.size();
    auto report = [&](const FilingBatch::Entry& entry) {
        if (!entry.ran) {
            if (entry.failure)
                failed++;
            PrintError(entry.line);
            return;
        }
        const MessageResult& result = entry.result;
        if (flags.showHeaders)
            PrintHeaders(entry.file, result);
        if (result.outcome == MessageOutcome::kFailed) {
            failed++;
            PrintError(entry.file + ": not filed, left in " + result.where + ": " + result.reason);
        } else if (flags.verbose) {
            PrintError(result.outcome == MessageOutcome::kDone
                           ? entry.file + ": filed " + result.where
                           : entry.file + ": deleted by \"" + result.stage + "\"");
        }
    };
    FilingBatch batch(*runner, *filing, flags.showHeaders ? 1 : kBatchSize, flags.showHeaders,
                      report);
    size_t current = 0;
    auto next = [&](std::string* file, bool* rereading) {
        for (; current < sources.size(); current++) {
            if (NextFile(sources[current], file, rereading))
                return true;
        }
        return false;
    };
    std::string file;
    bool rereading;
    while (next(&file, &rereading)) {
        int claim = -1;
        std::string why;
        // A later read of a folder may meet what this run filed into it: only files older
        // than the run are taken then.
        switch (ClaimMessage(file, rereading ? &started : nullptr, &claim, &why)) {
        case Claim::kTaken:
            batch.AddMessage(file, claim);
            break;
        case Claim::kElsewhere:
            if (flags.verbose)
                batch.AddLine(file, file + ": taken by another process", false);
            break;
        case Claim::kLater:
            if (flags.verbose)
                batch.AddLine(file, file + ": changed during the run, left for the next one",
                              false);
            break;
        case Claim::kSkipped:
            batch.AddLine(file, why, false);
            break;
        case Claim::kFailed:
            batch.AddLine(file, file + ": not filed: " + why, true);
            break;
        }
    }
    batch.Commit();
    runner->EndRun();
    return failed == 0 ? kExitOK : kExitSomeFailed;
}

const MailchainCommand kRun({
    .name = "run",
    .synopsis = "[--show-headers] CHAIN PATH...",
    .summary = "run a chain over message files or folders of them",
    .run = RunChain,
    .options = CommandOptions::kVerboseAndHeaders,
    .chain = ChainUse::kInbound,
    .args = 1,
    .moreArgs = true,
    .notices = CommandNotices::kAlerts,
});

} // namespace
