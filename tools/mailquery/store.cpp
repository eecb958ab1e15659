// The index brought up to date, the query as typed, and the folders of the command line.
#include <cstdlib>

#include "mailkit/query/index_folders.h"
#include "platform/support/printable_text.h"
#include "tools/mailquery/mailquery.h"

namespace {

// At most this much of a long query is shown around the column of an error.
constexpr size_t kShownAround = 40;

// The byte offset of character `column` (from 1) of `text`.
size_t OffsetOf(const std::string& text, size_t column) {
    size_t offset = 0;
    for (size_t seen = 1; offset < text.size(); offset++) {
        if ((static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
            continue;
        if (seen++ == column)
            return offset;
    }
    return text.size();
}

size_t Characters(const std::string& text) {
    size_t count = 0;
    for (char c : text)
        count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

} // namespace

bool ReadUserQuery(std::string* text) {
    if (*text != "-")
        return true;
    text->clear();
    char buffer[65536];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, stdin)) > 0)
        text->append(buffer, got);
    if (ferror(stdin)) {
        print_error("cannot read the query from standard input");
        return false;
    }
    // The line feed that ends a file is not part of the query.
    if (!text->empty() && text->back() == '\n')
        text->pop_back();
    return true;
}

bool ParseUserQuery(const std::string& text, int64_t now, Query* query) {
    QueryError error;
    if (ParseQuery(text, now, query, &error) == B_OK)
        return true;
    print_error("bad query, column " + std::to_string(error.column) + ": " +
                PrintableText(error.message));
    // The query around the column, and a mark under it; a query that is not UTF-8 is not
    // shown, since its columns cannot be lined up.
    if (error.message.find("not UTF-8") != std::string::npos)
        return false;
    const size_t at = OffsetOf(text, error.column);
    size_t from = at > kShownAround ? OffsetOf(text, error.column - kShownAround) : 0;
    size_t to = OffsetOf(text, error.column + kShownAround);
    std::string shown = text.substr(from, to - from);
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    const size_t markAt = Characters(text.substr(from, at - from)) + (from > 0 ? 3 : 0);
    fprintf(stderr, "  %s%s%s\n  %s^\n", from > 0 ? "..." : "", shown.c_str(),
            to < text.size() ? "..." : "", std::string(markAt, ' ').c_str());
    return false;
}

std::vector<std::string> IndexedRoots() {
    std::vector<std::string> problems, roots;
    for (const IndexedFolder& folder : ListIndexedFolders(&problems))
        roots.push_back(folder.path);
    for (const std::string& problem : problems)
        PrintWarning(PrintableText(problem) + " (its folders are not indexed)");
    return roots;
}

status_t OpenStore(int threads, bool freshen, IndexedStore* store, std::string* error) {
    store->roots = IndexedRoots();
    return MailIndex::OpenRepairing(
        MailIndexPath(), store->roots, threads, freshen, &store->index, error,
        [](const std::string& why) { PrintWarning(PrintableText(why) + "; it is built anew"); });
}

bool TakeFolders(const std::vector<std::string>& args, const std::vector<std::string>& roots,
                 bool indexed, std::vector<std::string>* folders) {
    for (const std::string& arg : args) {
        std::string folder = CanonicalFolder(arg);
        bool under = false;
        for (const std::string& root : roots)
            under = under || IsInFolder(folder, root);
        if (indexed && !under) {
            print_error(PrintableText(arg) +
                        " is not an indexed folder (mailquery index add FOLDER, or --scan)");
            return false;
        }
        folders->push_back(folder);
    }
    return true;
}

bool TakeThreads(std::vector<std::string>* args, int* threads) {
    for (size_t i = 0; i < args->size(); i++) {
        const std::string& arg = (*args)[i];
        if (arg != "-j" && arg != "--threads")
            continue;
        char* end = nullptr;
        long count = i + 1 < args->size() ? strtol((*args)[i + 1].c_str(), &end, 10) : 0;
        if (end == nullptr || *end != '\0' || count < 1 || count > 256) {
            print_error(arg + " takes a number of threads from 1 to 256");
            return false;
        }
        *threads = (int)count;
        args->erase(args->begin() + (long)i, args->begin() + (long)i + 2);
        return true;
    }
    return true;
}
