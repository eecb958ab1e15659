// What the commands of mailquery share: exit statuses, messages, the query as the user typed
// it, and the index brought up to date.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mailkit/query/mail_index.h"
#include "mailkit/query/query.h"

#include "platform/app/command_frame.h"

// The exit statuses (mailquery(1)): kExitOK with matches, kExitFailure without (also: `index
// check` found differences; `check --fix` that mended them is kExitOK), kExitArguments for a
// bad query or command line, kExitUnreadable when the index or a folder could not be read or
// written.

// print_error with "warning: " before the message.
void PrintWarning(const std::string& message);

// A query of "-" is read from standard input (a query may be longer than a command line
// allows); false, with an error printed, when it cannot be read.
bool ReadUserQuery(std::string* text);

// Parses `text`; on failure prints the error with the column and a mark under it, and is false.
bool ParseUserQuery(const std::string& text, int64_t now, Query* query);

// The index and its folders, brought up to date with the disk.
struct IndexedStore {
    std::vector<std::string> roots; // the indexed folders (index_folders.h)
    std::unique_ptr<MailIndex> index;
};

// The indexed folders (index_folders.h); chain files that do not load are warned of.
std::vector<std::string> IndexedRoots();

// Lists the indexed folders and opens the index (made and read when missing, made anew when
// the file is no index), then Freshen()s it unless `freshen` is false. `error` on failure;
// the roots are set either way.
status_t OpenStore(int threads, bool freshen, IndexedStore* store, std::string* error);

// The folders of the command line, canonical. False, with an error printed, for one that is
// not under an indexed folder when `indexed` is set.
bool TakeFolders(const std::vector<std::string>& args, const std::vector<std::string>& roots,
                 bool indexed, std::vector<std::string>* folders);

// Takes "--threads N" / "-j N" out of `args`; false, with an error printed, for a bad number.
bool TakeThreads(std::vector<std::string>* args, int* threads);

int RunQuery(const std::vector<std::string>& args);
int RunWatch(const std::vector<std::string>& args);
int RunIndex(const std::vector<std::string>& args);
