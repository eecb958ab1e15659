// mailquery watch [--initial] QUERY [FOLDER...]: prints "+ PATH" when a message enters the
// result and "- PATH" when it leaves, until interrupted. The indexed folders are followed
// through inotify, attribute changes included; what the events name is read again, written
// into the index and matched. When the kernel's event queue overflowed, every folder is
// compared with the disk file by file and the result computed anew.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <set>
#include <sys/inotify.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include "mailkit/query/folder_walk.h"
#include "platform/support/printable_text.h"
#include "tools/mailquery/mailquery.h"

namespace {

constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// Events that come close together are taken as one batch: a filing links, then its source
// goes; a reader writes two attributes. A batch waits at most this long for quiet.
constexpr int kQuietMilliseconds = 10;
constexpr int kBatchMilliseconds = 50;

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

std::string LeafOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

class Watcher {
  public:
    Watcher(const Query& query, std::vector<std::string> within, IndexedStore& store)
        : fQuery(query), fWithin(std::move(within)), fStore(store) {}

    bool Start(bool initial) {
        fInotify = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fInotify < 0) {
            print_error(std::string("cannot follow the folders: ") + strerror(errno));
            return false;
        }
        if (!WatchFolders())
            return false;
        std::set<std::string> members;
        if (!Members(&members))
            return false;
        fMembers = members;
        if (initial) {
            for (const std::string& path : fMembers)
                Print('+', path);
            fflush(stdout);
        }
        return true;
    }

    int Run() {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGINT);
        sigaddset(&set, SIGTERM);
        sigaddset(&set, SIGHUP);
        sigprocmask(SIG_BLOCK, &set, nullptr);
        int signals = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        for (;;) {
            struct pollfd fds[2] = {{fInotify, POLLIN, 0}, {signals, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                return kExitUnreadable;
            if (fds[1].revents & POLLIN)
                return 0;
            if (!(fds[0].revents & POLLIN))
                continue;
            // Gather the batch.
            const int64_t start = Milliseconds();
            ReadEvents();
            for (;;) {
                const int64_t left = kBatchMilliseconds - (Milliseconds() - start);
                if (left <= 0)
                    break;
                struct pollfd more = {fInotify, POLLIN, 0};
                if (poll(&more, 1, (int)std::min<int64_t>(left, kQuietMilliseconds)) <= 0)
                    break;
                ReadEvents();
            }
            if (!Settle())
                return kExitUnreadable;
            fflush(stdout);
        }
    }

  private:
    static int64_t Milliseconds() {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
    }

    bool Wanted(const std::string& folder) const {
        if (fWithin.empty())
            return true;
        for (const std::string& inside : fWithin) {
            if (IsInFolder(folder, inside))
                return true;
        }
        return false;
    }

    bool WatchFolders() {
        std::vector<IndexFolderStatus> folders;
        std::string error;
        if (fStore.index->Folders(&folders, &error) != B_OK) {
            print_error(PrintableText(error));
            return false;
        }
        // A chain's inbox that is not there yet is followed from the folder that will hold it.
        std::set<std::string> wanted;
        for (const IndexFolderStatus& folder : folders) {
            if (!folder.missing)
                wanted.insert(folder.path);
        }
        for (const std::string& root : fStore.roots)
            wanted.insert(root);
        for (const std::string& path : wanted) {
            if (fWatched.count(path))
                continue;
            int wd = inotify_add_watch(fInotify, path.c_str(), kWatchMask);
            if (wd < 0) {
                if (errno == ENOSPC) {
                    print_error("cannot follow " + PrintableText(path) +
                                ": too many folders for inotify (fs.inotify.max_user_watches)");
                    return false;
                }
                // Missing: a root comes into being later, seen through its parent.
                const std::string parent = FolderOf(path);
                if (!parent.empty() && fWatched.count(parent) == 0) {
                    int parentWd = inotify_add_watch(fInotify, parent.c_str(),
                                                     IN_CREATE | IN_MOVED_TO | IN_ONLYDIR);
                    if (parentWd >= 0) {
                        fFolders[parentWd] = parent;
                        fParentsOnly.insert(parentWd);
                    }
                }
                continue;
            }
            fFolders[wd] = path;
            fWatched.insert(path);
        }
        return true;
    }

    void ReadEvents() {
        alignas(struct inotify_event) char buffer[65536];
        for (;;) {
            ssize_t got = read(fInotify, buffer, sizeof buffer);
            if (got <= 0)
                return;
            for (char* at = buffer; at < buffer + got;) {
                auto* event = reinterpret_cast<struct inotify_event*>(at);
                at += sizeof(struct inotify_event) + event->len;
                if (event->mask & IN_Q_OVERFLOW) {
                    fOverflowed = true;
                    continue;
                }
                auto folder = fFolders.find(event->wd);
                if (folder == fFolders.end())
                    continue;
                if (event->mask & IN_IGNORED) {
                    fWatched.erase(folder->second);
                    fFolders.erase(folder);
                    fFoldersChanged = true;
                    continue;
                }
                if (fParentsOnly.count(event->wd) ||
                    (event->mask & (IN_DELETE_SELF | IN_MOVE_SELF)) || (event->mask & IN_ISDIR)) {
                    fFoldersChanged = true;
                    continue;
                }
                if (event->len == 0 || event->name[0] == '.')
                    continue;
                fChanged.insert(folder->second + "/" + event->name);
            }
        }
    }

    bool Members(std::set<std::string>* members) {
        std::vector<QueryResultRow> rows;
        size_t count = 0;
        std::string error;
        if (fStore.index->Select(fQuery, fWithin, false, &rows, &count, &error) != B_OK) {
            print_error(PrintableText(error));
            return false;
        }
        for (const QueryResultRow& row : rows)
            members->insert(row.Path());
        return true;
    }

    void Print(char sign, const std::string& path) { printf("%c %s\n", sign, path.c_str()); }

    bool Settle() {
        std::string error;
        if (fOverflowed || fFoldersChanged) {
            // The events do not tell all: the disk does.
            std::vector<std::string> differences;
            if (fStore.index->Freshen(fStore.roots, DefaultReadThreads(), &error) != B_OK ||
                (fOverflowed &&
                 fStore.index->Check(true, DefaultReadThreads(), &differences, &error) != B_OK)) {
                print_error(PrintableText(error));
                return false;
            }
            fOverflowed = false;
            fFoldersChanged = false;
            fChanged.clear();
            if (!WatchFolders())
                return false;
            std::set<std::string> members;
            if (!Members(&members))
                return false;
            for (const std::string& path : fMembers) {
                if (members.count(path) == 0)
                    Print('-', path);
            }
            for (const std::string& path : members) {
                if (fMembers.count(path) == 0)
                    Print('+', path);
            }
            fMembers.swap(members);
            return true;
        }
        bool writing = fStore.index->Begin(&error) == B_OK;
        if (!writing)
            PrintWarning(PrintableText(error) + "; the index takes these changes later");
        for (const std::string& path : fChanged) {
            const std::string folder = FolderOf(path);
            MailRecord record;
            const bool there =
                ReadMailRecord(AT_FDCWD, path.c_str(), kAllAttributes, &record) == B_OK;
            if (writing)
                fStore.index->Update(folder, LeafOf(path), there ? &record : nullptr, &error);
            const bool member = there && Wanted(folder) && MatchQuery(fQuery, folder, record);
            const bool was = fMembers.count(path) != 0;
            if (member && !was) {
                fMembers.insert(path);
                Print('+', path);
            } else if (!member && was) {
                fMembers.erase(path);
                Print('-', path);
            }
        }
        fChanged.clear();
        if (writing && fStore.index->End(&error) != B_OK)
            PrintWarning(PrintableText(error) + "; the index takes these changes later");
        return true;
    }

    const Query& fQuery;
    const std::vector<std::string> fWithin;
    IndexedStore& fStore;
    int fInotify = -1;
    std::map<int, std::string> fFolders; // watch descriptor → folder
    std::set<std::string> fWatched;
    std::set<int> fParentsOnly; // watches on the parent of a root that is not there yet
    std::set<std::string> fMembers;
    std::set<std::string> fChanged;
    bool fOverflowed = false;
    bool fFoldersChanged = false;
};

} // namespace

int RunWatch(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    int threads = DefaultReadThreads();
    if (!TakeThreads(&args, &threads))
        return kExitArguments;
    bool initial = false;
    std::vector<std::string> rest;
    for (const std::string& arg : args) {
        if (arg == "--initial") {
            initial = true;
        } else if (arg.size() > 1 && arg[0] == '-' && arg != "-" && rest.empty()) {
            print_error("unknown option " + PrintableText(arg) + " (mailquery --help)");
            return kExitArguments;
        } else {
            rest.push_back(arg);
        }
    }
    if (rest.empty()) {
        print_error("usage: mailquery watch [--initial] QUERY [FOLDER...]");
        return kExitArguments;
    }
    Query query;
    if (!ReadUserQuery(&rest[0]) || !ParseUserQuery(rest[0], (int64_t)time(nullptr), &query))
        return kExitArguments;
    IndexedStore store;
    std::string error;
    if (OpenStore(threads, true, &store, &error) != B_OK) {
        print_error(PrintableText(error));
        return kExitUnreadable;
    }
    std::vector<std::string> within;
    if (!TakeFolders(std::vector<std::string>(rest.begin() + 1, rest.end()), store.roots, true,
                     &within))
        return kExitArguments;
    // A reader of our output that goes away ends the watch, as for any filter.
    signal(SIGPIPE, SIG_DFL);
    Watcher watcher(query, within, store);
    if (!watcher.Start(initial))
        return kExitUnreadable;
    return watcher.Run();
}
