// mailquery: finds messages by their mail attributes, through an index that filing keeps
// current or by reading the files; follows a query's result as mail comes and goes; keeps
// the index.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/app/command_frame.h"
#include "platform/app/program_version.h"
#include "platform/app/standard_descriptors.h"
#include "tools/mailquery/mailquery.h"

namespace {

// Its own command line: a query needs no command name, so the frame's dispatch does not fit.
const ProgramInfo kMailquery = {
    "mailquery",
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
    "  --version              print the version\n"
    "Exit status: 0 with matches, 1 without, 2 for a bad query or command line,\n"
    "3 when the index or a folder cannot be read. See mailquery(1) and\n"
    "docs/queries.md for the query language.\n",
    kExitArguments,
    true,
};

} // namespace

void PrintWarning(const std::string& message) {
    print_error("warning: " + message);
}

int main(int argc, char** argv) {
    guard_standard_descriptors();
    set_program(kMailquery);
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return usage_error("");
    if (args[0] == "-h" || args[0] == "--help") {
        fputs(usage_text().c_str(), stdout);
        return kExitOK;
    }
    if (args[0] == "--version")
        return print_version(kMailquery.name);
    const std::string command = args[0];
    if (command == "watch" || command == "index") {
        args.erase(args.begin());
        return command == "watch" ? RunWatch(args) : RunIndex(args);
    }
    return RunQuery(args);
}
