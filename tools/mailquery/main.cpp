// mailquery: finds messages by their mail attributes, through an index that filing keeps
// current or by reading the files; follows a query's result as mail comes and goes; keeps
// the index.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/app/standard_descriptors.h"
#include "tools/mailquery/mailquery.h"

namespace {

void PrintUsage(FILE* out) {
    fprintf(out,
            "Usage: mailquery [OPTIONS] QUERY [FOLDER...]\n"
            "       mailquery watch [--initial] QUERY [FOLDER...]\n"
            "       mailquery index rebuild | check [--fix] | status | add FOLDER | forget FOLDER\n"
            "Prints the messages whose attributes match QUERY, one path per line, from the\n"
            "indexed folders (or those FOLDERs and the folders under them). A QUERY of -\n"
            "is read from standard input.\n"
            "  -0                     end each path with a NUL byte, not a line feed\n"
            "  --format paths|table|json\n"
            "                         paths (the default), a table (date, status, from,\n"
            "                         subject, path) or JSON objects\n"
            "  --count                print the number of matches only\n"
            "  --sort when|-when|subject|from\n"
            "                         order of the result (default: by path)\n"
            "  --limit N              at most N messages\n"
            "  --scan                 read the files, not the index\n"
            "  -j, --threads N        threads that read files (default: the cores)\n"
            "  -h, --help             print this help\n"
            "Exit status: 0 with matches, 1 without, 2 for a bad query or command line,\n"
            "3 when the index or a folder cannot be read. See mailquery(1) and\n"
            "docs/queries.md for the query language.\n");
}

} // namespace

void PrintError(const std::string& message) {
    fprintf(stderr, "mailquery: %s\n", message.c_str());
}

void PrintWarning(const std::string& message) {
    fprintf(stderr, "mailquery: warning: %s\n", message.c_str());
}

int main(int argc, char** argv) {
    guard_standard_descriptors();
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        PrintUsage(stderr);
        return kExitUsage;
    }
    if (args[0] == "-h" || args[0] == "--help") {
        PrintUsage(stdout);
        return 0;
    }
    const std::string command = args[0];
    if (command == "watch" || command == "index") {
        args.erase(args.begin());
        return command == "watch" ? RunWatch(args) : RunIndex(args);
    }
    return RunQuery(args);
}
