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
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "hosts/mailchain/command.h"
#include "hosts/mailchain/host_chain.h"
#include "mailkit/chain/chain_store.h"

namespace {

// What an entry that is no message file is, for the line that says it was skipped.
std::string Skipped(const std::string& path, mode_t mode) {
    const char* kind = S_ISLNK(mode)    ? "a symbolic link"
                       : S_ISDIR(mode)  ? "a folder"
                       : S_ISFIFO(mode) ? "a named pipe"
                       : S_ISSOCK(mode) ? "a socket"
                       : S_ISCHR(mode) || S_ISBLK(mode) ? "a device"
                                                        : "not a regular file";
    return path + ": skipped, " + kind;
}

// The message files that PATH stands for: the file itself, or the visible regular files of a
// folder sorted by name. Problems are added to `problems`; the folder's other entries (links,
// subfolders, pipes...) to `skipped`.
void CollectMessages(const std::string& path, std::vector<std::string>* files,
                     std::vector<std::string>* problems, std::vector<std::string>* skipped) {
    char resolved[PATH_MAX];
    struct stat st;
    if (realpath(path.c_str(), resolved) == nullptr || stat(resolved, &st) != 0) {
        problems->push_back(path + ": " + strerror(errno));
        return;
    }
    if (S_ISREG(st.st_mode)) {
        files->push_back(resolved);
        return;
    }
    if (!S_ISDIR(st.st_mode)) {
        problems->push_back(path + ": not a message file or folder");
        return;
    }
    DIR* dir = opendir(resolved);
    if (dir == nullptr) {
        problems->push_back(path + ": " + strerror(errno));
        return;
    }
    std::vector<std::string> names;
    while (struct dirent* entry = readdir(dir)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string full = std::string(resolved) + "/" + entry->d_name;
        struct stat fileStat;
        if (fstatat(dirfd(dir), entry->d_name, &fileStat, AT_SYMLINK_NOFOLLOW) != 0)
            continue; // gone already
        if (S_ISREG(fileStat.st_mode))
            names.push_back(full);
        else
            skipped->push_back(Skipped(full, fileStat.st_mode));
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    std::sort(skipped->begin(), skipped->end());
    files->insert(files->end(), names.begin(), names.end());
}

enum class Claim {
    kTaken,   // ours: `fd` holds the lock until the message is done
    kElsewhere, // gone, or held by another process: not ours to file
    kSkipped, // no regular file (any more): `why` says what it is
    kFailed,  // cannot be opened: `why` says why
};

// Claims the message file at `path` for this run. The checks are made on the opened file, so
// what is checked is what is filed.
Claim ClaimMessage(const std::string& path, int* fd, std::string* why) {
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

int RunChain(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    RunFlags flags;
    std::string error;
    if (!TakeRunFlags(&args, &flags, &error) || args.size() < 2) {
        PrintError(error.empty() ? "usage: mailchain run [--show-headers] CHAIN PATH..." : error);
        return kExitUsage;
    }
    ChainConfig config;
    if (FindChainConfig(args[0].c_str(), &config, &error) != B_OK) {
        PrintError(error);
        return kExitConfig;
    }
    if (config.direction != ChainDirection::kInbound) {
        PrintError("chain \"" + config.name + "\" is outbound; run takes an inbound chain");
        return kExitUsage;
    }
    std::vector<std::string> files, problems, skipped;
    for (size_t i = 1; i < args.size(); i++)
        CollectMessages(args[i], &files, &problems, &skipped);
    for (const std::string& problem : problems)
        PrintError(problem);
    for (const std::string& line : skipped)
        PrintError(line);

    std::unique_ptr<ChainRunner> runner = StartChain(config, &error);
    if (!runner) {
        PrintError(error);
        return kExitConfig;
    }
    int failed = (int)problems.size();
    for (const std::string& file : files) {
        int fd;
        std::string why;
        switch (ClaimMessage(file, &fd, &why)) {
        case Claim::kTaken:
            break;
        case Claim::kElsewhere:
            if (flags.verbose)
                PrintError(file + ": taken by another process");
            continue;
        case Claim::kSkipped:
            PrintError(why);
            continue;
        case Claim::kFailed:
            failed++;
            PrintError(file + ": not filed: " + why);
            continue;
        }
        MessageResult result = runner->ProcessFile(file.c_str());
        close(fd);
        if (flags.showHeaders)
            PrintHeaders(file, result);
        if (result.outcome == MessageOutcome::kFailed) {
            failed++;
            PrintError(file + ": not filed, left in " + result.where + ": " + result.reason);
        } else if (flags.verbose) {
            PrintError(result.outcome == MessageOutcome::kDone
                           ? file + ": filed " + result.where
                           : file + ": deleted by \"" + result.stage + "\"");
        }
    }
    runner->EndRun();
    return failed == 0 ? kExitOK : kExitSomeFailed;
}

MailchainCommand gRun({"run", "[--show-headers] CHAIN PATH...",
                       "run a chain over message files or folders of them", RunChain});

} // namespace
