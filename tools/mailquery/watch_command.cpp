// mailquery watch [--initial] QUERY [FOLDER...]: prints "+ PATH" when a message enters the
// result and "- PATH" when it leaves, until interrupted. The indexed folders are followed
// through inotify, attribute changes included; what the events name is read again, written
// into the index and matched. When the kernel's event queue overflowed, every folder is
// compared with the disk file by file and the result computed anew.
//
// A query with a relative time (`when > -1h`) changes its result as time passes, without an
// event: its bound moves on by a second each second. The watch works out, from the index, the
// next second at which a bound reaches a message's MAIL:when, sleeps until then, and matches
// again the messages that the bounds passed over, with the query counted back from that second.
#include <algorithm>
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
// How far past a relative bound the index is asked for the next MAIL:when it reaches; with none
// there, it is asked again when the bound has moved this far.
constexpr int64_t kBoundaryWindowSeconds = 3600;
// The longest sleep towards a bound: poll's clock stands still while the machine sleeps, the
// wall clock does not, so a suspended watch catches up within this long of waking.
constexpr int kLongestSleepMilliseconds = 60000;

std::string FolderOf(const std::string& path) {
    return path.substr(0, path.find_last_of('/'));
}

std::string LeafOf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

int64_t RealMilliseconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000 + now.tv_nsec / 1000000;
}

// How far back from now each relative time of the query counts (`-1h`: 3600), once each.
void CollectOffsets(const QueryNode& node, int64_t parsedAt, std::set<int64_t>* offsets) {
    if (node.kind == QueryNode::kCompare && node.attribute >= 0 &&
        kQueryAttributes[node.attribute].type == QueryType::kTime && !node.text.empty() &&
        node.text[0] == '-')
        offsets->insert(parsedAt - node.low);
    for (const std::unique_ptr<QueryNode>& child : node.children)
        CollectOffsets(*child, parsedAt, offsets);
}

class Watcher {
  public:
    Watcher(std::string text, Query query, int64_t parsedAt, std::vector<std::string> within,
            IndexedStore& store)
        : fText(std::move(text)), fQuery(std::move(query)), fWithin(std::move(within)),
          fStore(store) {
        CollectOffsets(*fQuery.root, parsedAt, &fOffsets);
        fParsedAt = parsedAt;
    }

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
        return FindNextBoundary();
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
            if (poll(fds, 2, SleepMilliseconds()) < 0 && errno != EINTR)
                return kExitUnreadable;
            if (fds[1].revents & POLLIN)
                return 0;
            const bool events = fds[0].revents & POLLIN;
            if (events) {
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
            }
            // A bound that reached a message first (or a wall clock set back, which moves the
            // bounds back), then what the events changed; each time the next boundary anew.
            const int64_t second = RealMilliseconds() / 1000;
            const bool due = fNextBoundary <= second || second < fParsedAt;
            if (due && (!Advance(second) || !FindNextBoundary()))
                return kExitUnreadable;
            if (events && (!Settle() || !FindNextBoundary()))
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

    // The indexed messages that `query` matches within the folders watched.
    bool Select(const Query& query, std::vector<QueryResultRow>* rows) {
        size_t count = 0;
        std::string error;
        if (fStore.index->Select(query, fWithin, false, rows, &count, &error) != B_OK) {
            print_error(PrintableText(error));
            return false;
        }
        return true;
    }

    bool Members(std::set<std::string>* members) {
        std::vector<QueryResultRow> rows;
        if (!Select(fQuery, &rows))
            return false;
        for (const QueryResultRow& row : rows)
            members->insert(row.Path());
        return true;
    }

    void Print(char sign, const std::string& path) { printf("%c %s\n", sign, path.c_str()); }

    // Prints what entered and what left the result: `members` against the one printed so far.
    void PrintChanges(std::set<std::string>& members) {
        for (const std::string& path : fMembers) {
            if (members.count(path) == 0)
                Print('-', path);
        }
        for (const std::string& path : members) {
            if (fMembers.count(path) == 0)
                Print('+', path);
        }
        fMembers.swap(members);
    }

    // The query with its relative times counted back from the second `now`. Up to the next
    // boundary no indexed message changes its side of a bound, so the result stands.
    bool CountFrom(int64_t now) {
        if (fOffsets.empty() || now == fParsedAt)
            return true;
        Query query;
        QueryError error;
        if (ParseQuery(fText, now, &query, &error) != B_OK) {
            print_error("bad query, column " + std::to_string(error.column) + ": " +
                        PrintableText(error.message));
            return false;
        }
        fQuery = std::move(query);
        fParsedAt = now;
        return true;
    }

    // `when` within [first, last] seconds, as the parser counts back from a `now` of last + 1.
    static bool TimesBetween(int64_t first, int64_t last, Query* times) {
        const std::string text = "when >= -" + std::to_string(last + 1 - first) + "s && when < -0s";
        return ParseQuery(text, last + 1, times, nullptr) == B_OK;
    }

    // The bounds move from fParsedAt to `second`: only the messages whose MAIL:when they passed
    // over (for a bound `k` seconds back, from fParsedAt - k to second - k) can change sides;
    // those are matched again, the others keep theirs.
    bool Advance(int64_t second) {
        const int64_t from = std::min(fParsedAt, second), to = std::max(fParsedAt, second);
        if (!CountFrom(second))
            return false;
        for (int64_t offset : fOffsets) {
            Query passed;
            if (!TimesBetween(from - offset, to - offset, &passed))
                return false;
            std::vector<QueryResultRow> rows;
            if (!Select(passed, &rows))
                return false;
            if (rows.empty())
                continue;
            // The query itself, for those messages: the query and the span, both.
            Query query, matching;
            if (ParseQuery(fText, second, &query, nullptr) != B_OK)
                return false;
            matching.attributes = query.attributes | passed.attributes;
            matching.hasFolderTests = query.hasFolderTests;
            matching.root = std::make_unique<QueryNode>();
            matching.root->kind = QueryNode::kAnd;
            matching.root->children.push_back(std::move(query.root));
            matching.root->children.push_back(std::move(passed.root));
            std::vector<QueryResultRow> matched;
            if (!Select(matching, &matched))
                return false;
            std::set<std::string> in;
            for (const QueryResultRow& row : matched)
                in.insert(row.Path());
            for (const QueryResultRow& row : rows) {
                const std::string path = row.Path();
                const bool member = in.count(path) != 0;
                if (member == (fMembers.count(path) != 0))
                    continue;
                if (member)
                    fMembers.insert(path);
                else
                    fMembers.erase(path);
                Print(member ? '+' : '-', path);
            }
        }
        return true;
    }

    // The second at which a relative bound of the query next reaches the MAIL:when of an
    // indexed message, into fNextBoundary (never, without relative times). Counted back `k`
    // seconds, a bound spans [now - k, now - k + 1): a message of time T changes its side of
    // it at T + k (the span's end passes T) and at T + k + 1 (its start does), so the first
    // time T at or after the span's start tells the next change.
    bool FindNextBoundary() {
        fNextBoundary = INT64_MAX;
        if (fOffsets.empty())
            return true;
        const int64_t now = fParsedAt;
        for (int64_t offset : fOffsets) {
            const int64_t start = now - offset;
            Query ahead;
            if (!TimesBetween(start, start + kBoundaryWindowSeconds - 1, &ahead))
                return false;
            std::vector<QueryResultRow> rows;
            if (!Select(ahead, &rows))
                return false;
            int64_t next = now + kBoundaryWindowSeconds;
            for (const QueryResultRow& row : rows) {
                if (!row.when.present)
                    continue;
                const int64_t reached = row.when.number + offset;
                next = std::min(next, reached > now ? reached : reached + 1);
            }
            fNextBoundary = std::min(fNextBoundary, next);
        }
        return true;
    }

    // How long poll waits: until the next boundary, at most kLongestSleepMilliseconds; for
    // events alone when the query has no relative time.
    int SleepMilliseconds() const {
        if (fNextBoundary == INT64_MAX)
            return -1;
        const int64_t left = fNextBoundary * 1000 - RealMilliseconds();
        return (int)std::clamp<int64_t>(left, 0, kLongestSleepMilliseconds);
    }

    // The second that changed messages are matched at: now, but never past the next boundary,
    // which the loop takes for all the messages at once (Advance).
    int64_t SettledSecond() const { return std::min(RealMilliseconds() / 1000, fNextBoundary - 1); }

    // The result anew, for the query counted back from `second`, and what changed in it.
    bool Recompute(int64_t second) {
        if (!CountFrom(second))
            return false;
        std::set<std::string> members;
        if (!Members(&members))
            return false;
        PrintChanges(members);
        return true;
    }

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
            return WatchFolders() && Recompute(SettledSecond());
        }
        if (!CountFrom(SettledSecond()))
            return false;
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

    const std::string fText;
    Query fQuery;
    std::set<int64_t> fOffsets;        // of the relative times, in seconds (CollectOffsets)
    int64_t fParsedAt = 0;             // the second that fQuery's relative times count back from
    int64_t fNextBoundary = INT64_MAX; // FindNextBoundary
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
    const int64_t parsedAt = RealMilliseconds() / 1000;
    if (!ReadUserQuery(&rest[0]) || !ParseUserQuery(rest[0], parsedAt, &query))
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
    Watcher watcher(rest[0], std::move(query), parsedAt, within, store);
    if (!watcher.Start(initial))
        return kExitUnreadable;
    return watcher.Run();
}
