// mailquery index rebuild | check [--fix] | status | add FOLDER | forget FOLDER
#include <cstdio>
#include <ctime>
#include <sys/stat.h>

#include "mailkit/query/folder_walk.h"
#include "mailkit/query/index_folders.h"
#include "platform/support/printable_text.h"
#include "tools/mailquery/mailquery.h"

namespace {

const char kIndexUsage[] =
    "usage: mailquery index rebuild | check [--fix] | status | add FOLDER | forget FOLDER";

// Local time to the second; zero or less stands for a folder that was never read.
std::string ShownTime(int64_t seconds) {
    if (seconds <= 0)
        return "never";
    const time_t when = (time_t)seconds;
    struct tm local;
    char text[32];
    localtime_r(&when, &local);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// Makes the whole index again from the folders in store.roots. OpenStore gets false here, unlike
// in Check and RunIndex, because Rebuild does the reading itself. A failure to open and a failure
// to rebuild share one `status` and one exit code.
int Rebuild(int threads) {
    IndexedStore store;
    std::string error;
    status_t status = OpenStore(threads, false, &store, &error);
    if (status == B_OK)
        status = store.index->Rebuild(store.roots, threads, &error);
    if (status != B_OK) {
        print_error(PrintableText(error));
        return kExitUnreadable;
    }
    return 0;
}

// Compares the index with the mail folders and prints each difference. Without `fix`, any
// difference gives kExitFailure, so a script can test the exit status; a failure to open or check
// gives kExitUnreadable instead.
int Check(bool fix, int threads) {
    IndexedStore store;
    std::string error;
    std::vector<std::string> differences;
    // What a query would answer from: the index as the next query finds it.
    status_t status = OpenStore(threads, true, &store, &error);
    if (status == B_OK)
        status = store.index->Check(fix, threads, &differences, &error);
    if (status != B_OK) {
        print_error(PrintableText(error));
        return kExitUnreadable;
    }
    for (const std::string& difference : differences)
        printf("%s\n", PrintableText(difference).c_str());
    // The count goes to stderr, so stdout holds nothing but the list of differences.
    if (fix && !differences.empty())
        fprintf(stderr, "mailquery: %zu difference%s mended\n", differences.size(),
                differences.size() == 1 ? "" : "s");
    // The mends are one transaction: had one of them failed, none would be, and the status is
    // kExitUnreadable above. What was listed is then mended, and the index is right.
    return differences.empty() || fix ? 0 : kExitFailure;
}

// Prints where the index is and what it holds for each folder. It calls MailIndex::Open itself, so
// a missing or unreadable index becomes a line of the report. Problems are shown as warnings, and
// the result is 0 in every case.
int Status() {
    std::vector<std::string> problems;
    std::vector<IndexedFolder> covered;
    std::vector<IndexedFolder> roots = ListIndexedFolders(&problems, &covered);
    for (const std::string& problem : problems)
        PrintWarning(PrintableText(problem));
    const std::string path = MailIndexPath();
    std::unique_ptr<MailIndex> index;
    std::string error;
    status_t status = MailIndex::Open(path, false, &index, &error);
    struct stat st;
    if (status == B_ENTRY_NOT_FOUND) {
        printf("index: %s (not made yet: the first query makes it)\n", PrintableText(path).c_str());
    } else if (status != B_OK) {
        printf("index: %s (%s)\n", PrintableText(path).c_str(), PrintableText(error).c_str());
    } else {
        long long size = stat(path.c_str(), &st) == 0 ? (long long)st.st_size : 0;
        // SQLite keeps recent changes in a "-wal" file beside the database until they are copied
        // over, so its size belongs to the total.
        struct stat wal;
        if (stat((path + "-wal").c_str(), &wal) == 0)
            size += (long long)wal.st_size;
        printf("index: %s (%lld bytes)\n", PrintableText(path).c_str(), size);
    }
    // Without an open index this list stays empty, and every folder below is then shown as "not
    // read yet".
    std::vector<IndexFolderStatus> folders;
    if (index && index->Folders(&folders, &error) != B_OK)
        PrintWarning(PrintableText(error));
    long long total = 0;
    for (const IndexedFolder& root : roots) {
        long long messages = 0, subfolders = 0;
        // Starts at the maximum so that the first folder replaces it; the oldest check wins. It is
        // printed only when `known` is set, so the starting value is never shown.
        int64_t checked = INT64_MAX;
        bool current = true, known = false, missing = false;
        for (const IndexFolderStatus& folder : folders) {
            if (!IsInFolder(folder.path, root.path))
                continue;
            known = true;
            messages += folder.messages;
            // Counts the folders that are not roots; the line printed below adds 1 for the root
            // itself, so 3 subfolders read " in 4 folders".
            subfolders += !folder.root;
            checked = std::min(checked, folder.checked);
            // One changed folder is enough to clear `current`. A missing root is excepted here
            // because `missing` reports it.
            current = current && (folder.current || (folder.missing && folder.root));
            missing = missing || (folder.missing && folder.path == root.path);
        }
        total += messages;
        // The order of the tests matters: `current` starts as true, so a folder that was never
        // read or is not there would be called current if that were tested first.
        const char* state = !known    ? "not read yet"
                            : missing ? "not there (yet)"
                            : current ? "current"
                                      : "changed since (the next query reads the changes)";
        // The temporary strings behind the c_str() calls live until printf returns, so they must
        // stay inside this one call.
        printf("%s  (%s)\n  %lld messages%s, %s; read %s\n", PrintableText(root.path).c_str(),
               PrintableText(root.origin).c_str(), messages,
               subfolders > 0 ? (" in " + std::to_string(subfolders + 1) + " folders").c_str() : "",
               state, known ? ShownTime(checked).c_str() : "never");
    }
    // These folders lie inside one listed above, whose counts include them; adding them to the
    // total would count messages twice.
    for (const IndexedFolder& folder : covered)
        printf("%s  (%s, held with the folder above it)\n", PrintableText(folder.path).c_str(),
               PrintableText(folder.origin).c_str());
    printf("%lld messages in %zu folder%s\n", total, roots.size(), roots.size() == 1 ? "" : "s");
    return 0;
}

} // namespace

// Runs one index command. The arguments are copied because TakeThreads changes the list, and it
// has to run first: the commands below match on the exact number of arguments that remain.
// Whatever matches none of them ends at the usage message.
int RunIndex(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    int threads = DefaultReadThreads();
    if (!TakeThreads(&args, &threads))
        return kExitArguments;
    if (args.empty()) {
        print_error(kIndexUsage);
        return kExitArguments;
    }
    const std::string command = args[0];
    if (command == "rebuild" && args.size() == 1)
        return Rebuild(threads);
    if (command == "check" && (args.size() == 1 || (args.size() == 2 && args[1] == "--fix")))
        return Check(args.size() == 2, threads);
    if (command == "status" && args.size() == 1)
        return Status();
    if ((command == "add" || command == "forget") && args.size() == 2) {
        std::string error;
        struct stat st;
        // Only "add" needs an existing folder; "forget" must also work for one that has since been
        // deleted.
        if (command == "add" && (stat(args[1].c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
            print_error(PrintableText(args[1]) + " is not a folder");
            return kExitArguments;
        }
        status_t status = command == "add" ? AddIndexedFolder(args[1], &error)
                                           : ForgetIndexedFolder(args[1], &error);
        if (status != B_OK) {
            print_error(PrintableText(error));
            return kExitUnreadable;
        }
        // The index takes the change now rather than at the next query.
        IndexedStore store;
        // The list of folders has already changed at this point. If opening the store fails, the
        // exit status reports it, but the change is not taken back here.
        if (OpenStore(threads, true, &store, &error) != B_OK) {
            print_error(PrintableText(error));
            return kExitUnreadable;
        }
        return 0;
    }
    print_error(kIndexUsage);
    return kExitArguments;
}
