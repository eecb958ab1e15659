// mailquery [OPTIONS] QUERY [FOLDER...]: the messages that match, from the index or a scan.
#include <cstdlib>
#include <ctime>

#include "mailkit/query/folder_scan.h"
#include "mailkit/query/folder_walk.h"
#include "platform/support/printable_text.h"
#include "tools/mailquery/mailquery.h"
#include "tools/mailquery/result_output.h"

namespace {

struct QueryOptions {
    OutputFormat format = OutputFormat::kPaths;
    bool nulEnds = false;
    bool count = false;
    bool scan = false;
    ResultOrder order = ResultOrder::kPath;
    // Below zero means no limit was given; TakeOptions refuses negative numbers, so the user
    // cannot type this value.
    long limit = -1;
    int threads = DefaultReadThreads();
    std::string query;
    std::vector<std::string> folders;
};

// Takes `args` by value because TakeThreads cuts its option and number out of them. Options may
// stand before, between or after the other words until a "--"; the first word that is not an
// option becomes the query and the later ones folders.
bool TakeOptions(std::vector<std::string> args, QueryOptions* options) {
    if (!TakeThreads(&args, &options->threads))
        return false;
    bool flags = true;
    bool haveQuery = false;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // Moves `i` onto the value, so the loop does not look at it again: that is how the "-when"
        // of `--sort -when` gets past the test for unknown options.
        auto value = [&](std::string* out) {
            if (i + 1 >= args.size()) {
                print_error(arg + " needs a value");
                return false;
            }
            *out = args[++i];
            return true;
        };
        std::string text;
        if (flags && arg == "--") {
            flags = false;
        } else if (flags && arg == "-0") {
            options->nulEnds = true;
        } else if (flags && arg == "--count") {
            options->count = true;
        } else if (flags && arg == "--scan") {
            options->scan = true;
        } else if (flags && arg == "--format") {
            if (!value(&text))
                return false;
            if (text == "paths")
                options->format = OutputFormat::kPaths;
            else if (text == "table")
                options->format = OutputFormat::kTable;
            else if (text == "json")
                options->format = OutputFormat::kJson;
            else
                return print_error("--format takes paths, table or json"), false;
        } else if (flags && arg == "--sort") {
            if (!value(&text))
                return false;
            if (text == "when")
                options->order = ResultOrder::kWhen;
            else if (text == "-when")
                options->order = ResultOrder::kWhenDescending;
            else if (text == "subject")
                options->order = ResultOrder::kSubject;
            else if (text == "from")
                options->order = ResultOrder::kFrom;
            else
                return print_error("--sort takes when, -when, subject or from"), false;
        } else if (flags && arg == "--limit") {
            if (!value(&text))
                return false;
            char* end = nullptr;
            options->limit = strtol(text.c_str(), &end, 10);
            // strtol stops at the first character it cannot use, so "12x" leaves `end` on the x.
            // Empty text leaves `end` on the terminating NUL and needs its own test.
            if (*end != '\0' || text.empty() || options->limit < 0)
                return print_error("--limit takes a number"), false;
        } else if (flags && arg.size() > 1 && arg[0] == '-' && arg != "-") {
            // A lone "-" passes on as the query, for ReadUserQuery to replace with standard input.
            // Any other query that begins with "-" has to follow a "--".
            return print_error("unknown option " + PrintableText(arg) + " (mailquery --help)"),
                   false;
        } else if (!haveQuery) {
            options->query = arg;
            haveQuery = true;
        } else {
            options->folders.push_back(arg);
        }
    }
    if (!haveQuery)
        return print_error("no query given (mailquery --help)"), false;
    return true;
}

// The attribute that the rows must carry to be sorted, though the format may not show it: `--sort
// subject` with plain paths shows none. Order by path needs no attribute, hence 0.
AttributeMask SortAttribute(ResultOrder order) {
    switch (order) {
    case ResultOrder::kWhen:
    case ResultOrder::kWhenDescending:
        return 1u << kAttrWhen;
    case ResultOrder::kSubject:
        return 1u << kAttrSubject;
    case ResultOrder::kFrom:
        return 1u << kAttrFrom;
    default:
        return 0;
    }
}

} // namespace

int RunQuery(const std::vector<std::string>& args) {
    QueryOptions options;
    if (!TakeOptions(args, &options))
        return kExitArguments;
    // Read once and used for both the parse here and the one from text in ScanFolders, so that a
    // relative time counts back from the same second either way.
    const int64_t now = (int64_t)time(nullptr);
    Query query;
    if (!ReadUserQuery(&options.query) || !ParseUserQuery(options.query, now, &query))
        return kExitArguments;

    IndexedStore store;
    std::string error;
    status_t status = B_OK;
    bool scan = options.scan;
    if (!scan) {
        // OpenStore sets the roots even when it fails, so the scan that takes over still knows
        // which folders to read.
        status = OpenStore(options.threads, true, &store, &error);
        if (status != B_OK) {
            // The attributes answer as well, only slower.
            PrintWarning(PrintableText(error) + "; answering from the files");
            scan = true;
        }
    } else {
        store.roots = IndexedRoots();
    }
    std::vector<std::string> within;
    // Runs after the choice between index and scan, since only the index confines the folders to
    // indexed ones. After a fallback to the files, other folders are accepted too.
    if (!TakeFolders(options.folders, store.roots, !scan, &within))
        return kExitArguments;

    std::vector<QueryResultRow> rows;
    size_t count = 0;
    if (scan) {
        status = ScanFolders(options.query, now, within.empty() ? store.roots : within,
                             ShownAttributes(options.format) | SortAttribute(options.order),
                             options.threads, &rows, &error);
        count = rows.size();
    } else {
        // A count alone needs no rows. With a limit the number is taken from the rows kept, so
        // they have to be fetched.
        const bool countOnly = options.count && options.limit < 0;
        status =
            store.index->Select(query, within, countOnly, &rows, &count, &error,
                                ShownAttributes(options.format) | SortAttribute(options.order));
    }
    if (status != B_OK) {
        print_error(PrintableText(error));
        return kExitUnreadable;
    }
    // Sorting comes before the cut, so that `--sort -when --limit 10` keeps the first ten of the
    // whole sorted result and not ten arbitrary rows.
    if (!rows.empty())
        SortResults(&rows, options.order);
    if (options.limit >= 0 && rows.size() > (size_t)options.limit)
        rows.resize((size_t)options.limit);
    // With 25 matches and a limit of 10 this gives 10; without a limit `count` stays the full
    // number of matches. The exit status follows it too, so `--limit 0` ends with kExitFailure.
    if (options.limit >= 0)
        count = rows.size();
    if (options.count)
        printf("%zu\n", count);
    else
        PrintResult(stdout, rows, options.format, options.nulEnds);
    // Output is buffered, so a full disk may show only at the flush; ferror also catches a write
    // that failed earlier. Without this test a cut-off result could end with kExitOK.
    if (fflush(stdout) != 0 || ferror(stdout)) {
        print_error("cannot write the result");
        return kExitUnreadable;
    }
    return count > 0 ? kExitOK : kExitFailure;
}
