// The mail index: the attribute values of every message file in the indexed folders, in one
// SQLite database (WAL mode: readers never wait for a writer). It is a cache of the
// attributes, which stay the truth: everything in it can be rebuilt from them, and a query
// first brings it up to date with what changed on disk (Freshen). The schema is plain SQL and
// queries reach it through query_sql.h only, so that another engine could take its place.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailkit/query/mail_record.h"
#include "mailkit/query/query.h"
#include "platform/support/status.h"

struct sqlite3;

// One message of a result, with the values that the output shows and sorts by.
struct QueryResultRow {
    std::string folder; // absolute, canonical
    std::string name;
    QueryValue when, from, subject, status;

    std::string Path() const { return folder + "/" + name; }
};

enum class ResultOrder { kPath, kWhen, kWhenDescending, kSubject, kFrom };

// Sorts a result: by path (bytes), or by the value and then the path, messages without the
// value last. An index and a scan that found the same messages sort them the same.
void SortResults(std::vector<QueryResultRow>* rows, ResultOrder order);

// One folder of the index, for `mailquery index status`.
struct IndexFolderStatus {
    std::string path;
    bool root = false;
    int64_t messages = 0;
    int64_t checked = 0;  // when it was last brought up to date with the disk, Unix seconds
    bool current = false; // its change time is the one it was brought up to date with
    bool missing = false; // the folder is not there
};

class MailIndex {
  public:
    ~MailIndex();
    MailIndex(const MailIndex&) = delete;
    MailIndex& operator=(const MailIndex&) = delete;

    // Opens the index at `path`, made (with its folder) when `create` is set and it is missing;
    // B_ENTRY_NOT_FOUND when it is missing otherwise. B_BAD_DATA for a file that is not an
    // index (corrupt, or another file): it is a cache, so the caller may remove and rebuild it.
    static status_t Open(const std::string& path, bool create, std::unique_ptr<MailIndex>* index,
                         std::string* error);
    // Removes the index file at `path` and its journal files.
    static status_t Remove(const std::string& path, std::string* error);
    // Opens the index at `path` (made when missing) and, with `freshen`, brings it up to date
    // with `roots`. The index is a cache: one found damaged, on opening or by the first read, is
    // removed and made anew from the attributes, and `rebuilt` (when given) hears why.
    static status_t OpenRepairing(const std::string& path, const std::vector<std::string>& roots,
                                  int threads, bool freshen, std::unique_ptr<MailIndex>* index,
                                  std::string* error,
                                  const std::function<void(const std::string&)>& rebuilt = {});

    // For a process that files a few messages and exits: its commits leave the journal
    // longer before copying it back into the file, since that copy syncs three times.
    void ForFiling();

    // Brings the index up to date with `roots` (canonical folders; see index_folders.h) and
    // what changed on disk: new roots are read, roots no longer listed dropped, every folder
    // whose change time moved is compared name by name with the disk, and the folders that a
    // process which died before its notes were written had announced (IndexBatch::Expect) are
    // compared file by file. Reads nothing but the folders' times when nothing changed.
    status_t Freshen(const std::vector<std::string>& roots, int threads, std::string* error);
    // Empties the index and reads every message of `roots` again.
    status_t Rebuild(const std::vector<std::string>& roots, int threads, std::string* error);

    // The messages that match `query`, within the folders `within` (canonical; empty: all),
    // unsorted, with the values of `shown` (of when, from, subject and status; the others
    // are left out). With `countOnly`, only `count` is set.
    status_t Select(const Query& query, const std::vector<std::string>& within, bool countOnly,
                    std::vector<QueryResultRow>* rows, size_t* count, std::string* error,
                    AttributeMask shown = kAllAttributes);

    // Compares every message of the index's folders with its file, file by file, and lists
    // every difference in `differences` ("PATH: ..."); with `fix` the index takes the files'
    // values.
    status_t Check(bool fix, int threads, std::vector<std::string>* differences,
                   std::string* error);

    // What filing changed: each of `paths` is read again (and dropped when gone), each of
    // `folders` compared name by name with the disk; paths and folders that the index does not
    // hold are left alone. One transaction.
    status_t Apply(const std::vector<std::string>& paths, const std::vector<std::string>& folders,
                   std::string* error);
    // One message read again (`record` set) or gone (null): for `watch`. False when its
    // folder is not in the index. One transaction each, unless inside Begin/End.
    status_t Update(const std::string& folder, const std::string& name, const MailRecord* record,
                    std::string* error);
    status_t Begin(std::string* error);
    status_t End(std::string* error);

    // The index's folders (roots and the folders under them), sorted by path.
    status_t Folders(std::vector<IndexFolderStatus>* folders, std::string* error);

  private:
    struct Impl;
    explicit MailIndex(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> fImpl;
};

// The folder of pending notes beside the index: a process that changes attributes in place
// names the folders there first (IndexBatch::Expect) and removes its note once the index has
// its changes.
std::string PendingNotesDir(const std::string& indexPath);
