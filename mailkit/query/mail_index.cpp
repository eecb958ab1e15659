#include "mailkit/query/mail_index.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "mailkit/query/folder_walk.h"
#include "mailkit/query/query_sql.h"
#include "platform/storage/directory.h"

namespace {

// Bumped when the tables change: an index of another version is rebuilt.
const char kSchemaVersion[] = "2";

// Plain SQL: the types, keys and upsert are those of any SQL engine, with nothing that only
// SQLite reads (no rowid use, no WITHOUT ROWID, no typeless columns). The index on the time
// holds the sender too, so that "from X in that month" is decided in the index, and only
// the matches are read from the table.
const char kSchema[] = R"(
CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE folders (
    id BIGINT PRIMARY KEY,
    path TEXT NOT NULL UNIQUE,
    root INTEGER NOT NULL,
    changed BIGINT NOT NULL,
    checked BIGINT NOT NULL,
    stale INTEGER NOT NULL
);
CREATE TABLE messages (
    folder BIGINT NOT NULL REFERENCES folders (id),
    name TEXT NOT NULL,
    inode BIGINT NOT NULL,
    changed BIGINT NOT NULL,
    mail_when BIGINT,
    mail_from TEXT,
    mail_to TEXT,
    mail_cc TEXT,
    mail_reply TEXT,
    mail_subject TEXT,
    mail_priority TEXT,
    mail_status TEXT,
    mail_thread TEXT,
    mail_name TEXT,
    mail_flags BIGINT,
    mail_filter_flags TEXT,
    mail_reply_with BIGINT,
    PRIMARY KEY (folder, name)
);
CREATE INDEX messages_when ON messages (mail_when, mail_from);
CREATE INDEX messages_status ON messages (mail_status);
CREATE INDEX messages_from ON messages (mail_from);
)";

// A change time this close to the moment it was read may be shared by a change that comes
// right after (the clock that stamps it is coarse): such a folder is compared again next time.
constexpr int64_t kRacyNanoseconds = 50 * 1000000LL;

// Names read per chunk of a threaded read.
constexpr size_t kChunk = 512;

int64_t NowNanoseconds() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return (int64_t)now.tv_sec * 1000000000 + now.tv_nsec;
}

int64_t ChangeTime(const struct stat& st) {
    return (int64_t)st.st_ctim.tv_sec * 1000000000 + st.st_ctim.tv_nsec;
}

std::string Parent(const std::string& path) {
    size_t slash = path.find_last_of('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string Leaf(const std::string& path) {
    return path.substr(path.find_last_of('/') + 1);
}

status_t SqliteStatus(int code) {
    switch (code & 0xFF) {
    case SQLITE_OK:
    case SQLITE_DONE:
    case SQLITE_ROW:
        return B_OK;
    case SQLITE_NOMEM:
        return B_NO_MEMORY;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return B_BUSY;
    case SQLITE_READONLY:
    case SQLITE_PERM:
        return status_from_errno(EROFS);
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return B_BAD_DATA;
    case SQLITE_FULL:
        return status_from_errno(ENOSPC);
    case SQLITE_CANTOPEN:
        return status_from_errno(EACCES);
    default:
        return B_IO_ERROR;
    }
}

// One prepared statement, reset after each use.
class Statement {
  public:
    Statement() = default;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement() { sqlite3_finalize(fStatement); }

    int Prepare(sqlite3* db, const std::string& sql) {
        sqlite3_finalize(fStatement);
        fStatement = nullptr;
        return sqlite3_prepare_v2(db, sql.c_str(), (int)sql.size(), &fStatement, nullptr);
    }
    sqlite3_stmt* Get() const { return fStatement; }

    void Bind(int at, int64_t value) { sqlite3_bind_int64(fStatement, at, value); }
    void Bind(int at, const std::string& text) {
        sqlite3_bind_text(fStatement, at, text.data(), (int)text.size(), SQLITE_TRANSIENT);
    }
    void Bind(int at, const QueryValue& value, QueryType type) {
        if (!value.present)
            sqlite3_bind_null(fStatement, at);
        else if (type == QueryType::kText)
            Bind(at, value.text);
        else
            Bind(at, value.number);
    }
    int Step() { return sqlite3_step(fStatement); }
    int Run() {
        int code = sqlite3_step(fStatement);
        sqlite3_reset(fStatement);
        sqlite3_clear_bindings(fStatement);
        return code == SQLITE_ROW ? SQLITE_DONE : code;
    }
    void Reset() {
        if (fStatement == nullptr)
            return;
        sqlite3_reset(fStatement);
        sqlite3_clear_bindings(fStatement);
    }
    int64_t Int(int column) const { return sqlite3_column_int64(fStatement, column); }
    std::string Text(int column) const {
        const unsigned char* text = sqlite3_column_text(fStatement, column);
        return text ? std::string((const char*)text,
                                  (size_t)sqlite3_column_bytes(fStatement, column))
                    : std::string();
    }
    QueryValue Value(int column, QueryType type) const {
        QueryValue value;
        if (sqlite3_column_type(fStatement, column) == SQLITE_NULL)
            return value;
        value.present = true;
        if (type == QueryType::kText)
            value.text = Text(column);
        else
            value.number = Int(column);
        return value;
    }

  private:
    sqlite3_stmt* fStatement = nullptr;
};

struct FolderRow {
    int64_t id = 0;
    std::string path;
    bool root = false;
    int64_t changed = -1;
    int64_t checked = 0;
    bool stale = true;
};

// A row of `messages` as the index holds it.
struct StoredMessage {
    uint64_t inode = 0;
    int64_t changed = 0;
};

std::string ColumnList() {
    std::string list;
    for (const QueryAttribute& attribute : kQueryAttributes)
        list += std::string(", ") + attribute.column;
    return list;
}

// mail_match(N, value): whether the query's N-th matcher matches the value.
void MailMatchFunction(sqlite3_context* context, int, sqlite3_value** arguments) {
    auto* matchers =
        static_cast<const std::vector<const PatternMatcher*>*>(sqlite3_user_data(context));
    const int64_t which = sqlite3_value_int64(arguments[0]);
    // No value, no verdict: NULL, as SQL's own comparisons give.
    if (sqlite3_value_type(arguments[1]) == SQLITE_NULL || which < 0 ||
        (size_t)which >= matchers->size()) {
        sqlite3_result_null(context);
        return;
    }
    const char* text = (const char*)sqlite3_value_text(arguments[1]);
    const int bytes = sqlite3_value_bytes(arguments[1]);
    sqlite3_result_int(context, text != nullptr &&
                                    (*matchers)[(size_t)which]->MatchUtf8(text, (size_t)bytes));
}

// Journal pages after which a commit copies the journal into the file and empties it. The
// journal must be emptied, not only copied: the first process to open the index reads all of
// it and cannot know what was copied before, so it would copy (and sync) it all again.
constexpr int kJournalPages = 40;
// The same for a process that files a message or two and exits (MailIndex::ForFiling). Such a
// copy syncs the journal, the file and their folder (five syncs, each a few milliseconds on
// a busy disk), while reading a page of the journal on opening costs ~2 µs: a delivery (4
// pages) empties it every 32 deliveries rather than every 10, and opening reads 64 pages on
// average rather than 20.
constexpr int kFilingJournalPages = 128;

// A read of one file for the index: its name and what reading it gave.
struct ReadFile {
    std::string name;
    status_t status = B_OK;
    MailRecord record;
};

// Reads every file of `names` in the folder open as `dirFd`, on `threads` threads, and hands
// the reads to `consume` on the calling thread a chunk at a time.
void ReadFiles(int dirFd, const std::vector<std::string>& names, int threads,
               const std::function<void(std::vector<ReadFile>&)>& consume) {
    const size_t chunks = (names.size() + kChunk - 1) / kChunk;
    ProduceInChunks<std::vector<ReadFile>>(
        chunks, threads,
        [&](size_t chunk) {
            std::vector<ReadFile> files;
            const size_t end = std::min(names.size(), (chunk + 1) * kChunk);
            for (size_t i = chunk * kChunk; i < end; i++) {
                files.emplace_back();
                files.back().name = names[i];
                files.back().status =
                    ReadMailRecord(dirFd, names[i].c_str(), kAllAttributes, &files.back().record);
            }
            return files;
        },
        consume);
}

} // namespace

std::string PendingNotesDir(const std::string& indexPath) {
    return Parent(indexPath) + "/index-pending";
}

// The byte order of the rows' paths (folder + "/" + name), without making them.
static bool PathBefore(const QueryResultRow& a, const QueryResultRow& b) {
    if (a.folder == b.folder)
        return a.name < b.name;
    auto at = [](const QueryResultRow& row, size_t i) -> unsigned char {
        return i < row.folder.size()    ? row.folder[i]
               : i == row.folder.size() ? '/'
                                        : row.name[i - row.folder.size() - 1];
    };
    const size_t aSize = a.folder.size() + 1 + a.name.size();
    const size_t bSize = b.folder.size() + 1 + b.name.size();
    for (size_t i = 0; i < aSize && i < bSize; i++) {
        if (at(a, i) != at(b, i))
            return at(a, i) < at(b, i);
    }
    return aSize < bSize;
}

void SortResults(std::vector<QueryResultRow>* rows, ResultOrder order) {
    std::vector<size_t> keys(rows->size());
    for (size_t i = 0; i < rows->size(); i++)
        keys[i] = i;
    // By path, with one folder: by name, the folder's bytes not compared each time.
    const bool oneFolder = order == ResultOrder::kPath &&
                           std::all_of(rows->begin(), rows->end(), [&](const QueryResultRow& row) {
                               return row.folder == rows->front().folder;
                           });
    auto valueOf = [&](const QueryResultRow& row) -> const QueryValue& {
        switch (order) {
        case ResultOrder::kSubject:
            return row.subject;
        case ResultOrder::kFrom:
            return row.from;
        default:
            return row.when;
        }
    };
    std::sort(keys.begin(), keys.end(), [&](size_t a, size_t b) {
        const QueryResultRow& first = (*rows)[a];
        const QueryResultRow& second = (*rows)[b];
        if (oneFolder)
            return first.name < second.name;
        if (order != ResultOrder::kPath) {
            const QueryValue& x = valueOf(first);
            const QueryValue& y = valueOf(second);
            if (x.present != y.present)
                return x.present;
            if (x.present) {
                if (order == ResultOrder::kSubject || order == ResultOrder::kFrom) {
                    int compared = x.text.compare(y.text);
                    if (compared != 0)
                        return compared < 0;
                } else if (x.number != y.number) {
                    return order == ResultOrder::kWhen ? x.number < y.number : x.number > y.number;
                }
            }
        }
        return PathBefore(first, second);
    });
    std::vector<QueryResultRow> sorted;
    sorted.reserve(rows->size());
    for (size_t key : keys)
        sorted.push_back(std::move((*rows)[key]));
    rows->swap(sorted);
}

struct MailIndex::Impl {
    sqlite3* db = nullptr;
    std::string path;
    std::map<std::string, FolderRow> folders; // by path; loaded by LoadFolders
    int threads = 1;

    Statement insert, upsert, remove, loadNames, updateFolder;
    int journalPages = kJournalPages;

    ~Impl() {
        if (db != nullptr)
            sqlite3_close_v2(db);
    }

    status_t Fail(int code, const std::string& what, std::string* error) {
        *error = what + ": " + (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(code));
        return SqliteStatus(code);
    }

    int Exec(const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }

    // Before a write that may read many files: the secondary B-trees, whose pages such a write
    // changes at random places, kept in memory rather than read again from the file row after
    // row (1,000,000 messages on 15 threads: 60 s instead of 109 s). Pages are taken as
    // used, so a small write costs nothing more.
    void LargeWrite() { Exec("PRAGMA cache_size = -65536"); }

    // After a large write: the journal copied into the file and emptied. Its failure (a reader
    // holds an old state) costs only time.
    void Checkpoint() {
        sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }

    // The writers' statements, each prepared at its first use: a reader needs none, and the
    // filing of one message only `insert` (a statement costs more to prepare than to run).
    int Ready(Statement& statement, const std::function<std::string()>& sql) {
        return statement.Get() != nullptr ? SQLITE_OK : statement.Prepare(db, sql());
    }

    static std::string InsertSql(const std::string& onConflict) {
        std::string values;
        for (int i = 0; i < kQueryAttributeCount; i++)
            values += ", ?";
        return "INSERT INTO messages (folder, name, inode, changed" + ColumnList() +
               ") VALUES (?, ?, ?, ?" + values + ")" + onConflict;
    }

    static std::string UpdateSql() {
        std::string updates;
        for (const QueryAttribute& attribute : kQueryAttributes)
            updates += std::string(", ") + attribute.column + " = excluded." + attribute.column;
        return " ON CONFLICT (folder, name) DO UPDATE SET inode = excluded.inode, changed = "
               "excluded.changed" +
               updates;
    }

    status_t LoadFolders(std::string* error) {
        folders.clear();
        Statement select;
        int code =
            select.Prepare(db, "SELECT id, path, root, changed, checked, stale FROM folders");
        if (code != SQLITE_OK)
            return Fail(code, "cannot read the index's folders", error);
        while ((code = select.Step()) == SQLITE_ROW) {
            FolderRow row;
            row.id = select.Int(0);
            row.path = select.Text(1);
            row.root = select.Int(2) != 0;
            row.changed = select.Int(3);
            row.checked = select.Int(4);
            row.stale = select.Int(5) != 0;
            folders[row.path] = row;
        }
        if (code != SQLITE_DONE)
            return Fail(code, "cannot read the index's folders", error);
        return B_OK;
    }

    status_t AddFolder(const std::string& folderPath, bool root, FolderRow** added,
                       std::string* error) {
        int64_t id = 1;
        for (const auto& [path, row] : folders)
            id = std::max(id, row.id + 1);
        Statement insert;
        int code = insert.Prepare(db, "INSERT INTO folders (id, path, root, changed, checked, "
                                      "stale) VALUES (?, ?, ?, -1, 0, 1)");
        if (code == SQLITE_OK) {
            insert.Bind(1, id);
            insert.Bind(2, folderPath);
            insert.Bind(3, (int64_t)root);
            code = insert.Run();
        }
        if (code != SQLITE_DONE)
            return Fail(code, "cannot add the folder " + folderPath + " to the index", error);
        FolderRow& row = folders[folderPath];
        row = FolderRow();
        row.id = id;
        row.path = folderPath;
        row.root = root;
        if (added)
            *added = &row;
        return B_OK;
    }

    // Drops the folder `folderPath` and every folder under it, with their messages; a root
    // keeps its row when `keepRoot` (an inbox that is not there yet).
    status_t DropFolder(const std::string& folderPath, bool keepRoot, std::string* error) {
        std::vector<std::string> gone;
        for (const auto& [path, row] : folders) {
            if (IsInFolder(path, folderPath))
                gone.push_back(path);
        }
        Statement messages, folder;
        int code = messages.Prepare(db, "DELETE FROM messages WHERE folder = ?");
        if (code == SQLITE_OK)
            code = folder.Prepare(db, "DELETE FROM folders WHERE id = ?");
        for (const std::string& path : gone) {
            if (code != SQLITE_OK)
                break;
            FolderRow& row = folders[path];
            messages.Bind(1, row.id);
            if ((code = messages.Run()) != SQLITE_DONE)
                break;
            if (keepRoot && path == folderPath) {
                code = SaveFolder(row, -1, false);
                continue;
            }
            folder.Bind(1, row.id);
            if ((code = folder.Run()) != SQLITE_DONE)
                break;
            folders.erase(path);
            code = SQLITE_OK;
        }
        if (code != SQLITE_OK && code != SQLITE_DONE)
            return Fail(code, "cannot drop the folder " + folderPath + " from the index", error);
        return B_OK;
    }

    int SaveFolder(FolderRow& row, int64_t changed, bool stale) {
        row.changed = changed;
        row.checked = (int64_t)time(nullptr);
        row.stale = stale;
        int code = Ready(updateFolder, [] {
            return "UPDATE folders SET changed = ?, checked = ?, stale = ? WHERE id = ?";
        });
        if (code != SQLITE_OK)
            return code;
        updateFolder.Bind(1, row.changed);
        updateFolder.Bind(2, row.checked);
        updateFolder.Bind(3, (int64_t)stale);
        updateFolder.Bind(4, row.id);
        code = updateFolder.Run();
        return code == SQLITE_DONE ? SQLITE_OK : code;
    }

    // A new message is inserted, a known one updated: the plain insert is tried first, since
    // it is what filing and reading a folder anew mostly do, and it costs half as much to
    // prepare.
    int Store(int64_t folderId, const std::string& name, const MailRecord& record) {
        int code = Ready(insert, [] { return InsertSql(""); });
        if (code == SQLITE_OK &&
            (code = Put(insert, folderId, name, record)) == SQLITE_CONSTRAINT &&
            (code = Ready(upsert, [] { return InsertSql(UpdateSql()); })) == SQLITE_OK)
            code = Put(upsert, folderId, name, record);
        return code;
    }

    static int Put(Statement& statement, int64_t folderId, const std::string& name,
                   const MailRecord& record) {
        statement.Bind(1, folderId);
        statement.Bind(2, name);
        statement.Bind(3, (int64_t)record.inode);
        statement.Bind(4, record.changed);
        for (int i = 0; i < kQueryAttributeCount; i++)
            statement.Bind(5 + i, record.values[i], kQueryAttributes[i].type);
        int code = statement.Run();
        return code == SQLITE_DONE ? SQLITE_OK : code & 0xFF;
    }

    int Drop(int64_t folderId, const std::string& name) {
        int code =
            Ready(remove, [] { return "DELETE FROM messages WHERE folder = ? AND name = ?"; });
        if (code != SQLITE_OK)
            return code;
        remove.Bind(1, folderId);
        remove.Bind(2, name);
        code = remove.Run();
        return code == SQLITE_DONE ? SQLITE_OK : code;
    }

    // Reads `names` of the folder open as `dirFd` on the index's threads and stores them; a
    // file gone meanwhile is dropped, one that cannot be read is left out.
    status_t ReadAndStore(int dirFd, const FolderRow& row, const std::vector<std::string>& names,
                          std::string* error) {
        int failure = SQLITE_OK;
        ReadFiles(dirFd, names, threads, [&](std::vector<ReadFile>& files) {
            for (const ReadFile& file : files) {
                if (failure != SQLITE_OK)
                    return;
                if (file.status == B_OK)
                    failure = Store(row.id, file.name, file.record);
                else
                    failure = Drop(row.id, file.name);
            }
        });
        if (failure != SQLITE_OK)
            return Fail(failure, "cannot write the index", error);
        return B_OK;
    }

    // Compares the folder `path` with the disk: by name and inode, or with `everyFile` also
    // by each file's change time, which an attribute change moves. Folders found under it
    // are added and compared too.
    status_t Reconcile(const std::string& folderPath, bool everyFile, std::string* error) {
        std::vector<std::string> work = {folderPath};
        while (!work.empty()) {
            const std::string path = work.back();
            work.pop_back();
            auto found = folders.find(path);
            if (found == folders.end())
                continue;
            FolderRow& row = found->second;
            int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            struct stat st;
            if (dirFd < 0 || fstat(dirFd, &st) != 0) {
                if (dirFd >= 0)
                    close(dirFd);
                // Gone (or never made yet, for a chain's inbox): nothing of it is indexed.
                status_t status = DropFolder(path, row.root, error);
                if (status != B_OK)
                    return status;
                continue;
            }
            const int64_t changed = ChangeTime(st);
            std::vector<FolderEntry> entries;
            status_t status = ListFolder(dirFd, &entries);
            if (status != B_OK) {
                close(dirFd);
                *error = "cannot read the folder " + path + ": " + status_text(status);
                return status;
            }
            // By hash: a folder of a million names is looked up a million times.
            std::unordered_map<std::string, StoredMessage> stored;
            stored.reserve(entries.size());
            int code = Ready(loadNames, [] {
                return "SELECT name, inode, changed FROM messages WHERE folder = ?";
            });
            if (code != SQLITE_OK) {
                close(dirFd);
                return Fail(code, "cannot read the index", error);
            }
            loadNames.Bind(1, row.id);
            while ((code = loadNames.Step()) == SQLITE_ROW)
                stored[loadNames.Text(0)] = {(uint64_t)loadNames.Int(1), loadNames.Int(2)};
            loadNames.Reset();
            if (code != SQLITE_DONE) {
                close(dirFd);
                return Fail(code, "cannot read the index", error);
            }
            std::vector<std::string> toRead;
            std::set<std::string> subfolders;
            for (const FolderEntry& entry : entries) {
                if (entry.folder) {
                    subfolders.insert(path == "/" ? "/" + entry.name : path + "/" + entry.name);
                    continue;
                }
                auto have = stored.find(entry.name);
                bool read = have == stored.end() || have->second.inode != entry.inode;
                if (!read && everyFile) {
                    struct stat file;
                    read = fstatat(dirFd, entry.name.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0 ||
                           ChangeTime(file) != have->second.changed;
                }
                if (have != stored.end())
                    stored.erase(have);
                if (read)
                    toRead.push_back(entry.name);
            }
            for (const auto& [name, message] : stored) {
                if ((code = Drop(row.id, name)) != SQLITE_OK) {
                    close(dirFd);
                    return Fail(code, "cannot write the index", error);
                }
            }
            const int64_t rowId = row.id;
            status = ReadAndStore(dirFd, row, toRead, error);
            close(dirFd);
            if (status != B_OK)
                return status;
            // Folders under this one: those gone are dropped, new ones added and read.
            std::vector<std::string> goneFolders;
            for (const auto& [other, otherRow] : folders) {
                if (Parent(other) == path && other != path && subfolders.count(other) == 0)
                    goneFolders.push_back(other);
            }
            for (const std::string& gone : goneFolders) {
                if ((status = DropFolder(gone, false, error)) != B_OK)
                    return status;
            }
            for (const std::string& sub : subfolders) {
                if (folders.count(sub) == 0) {
                    if ((status = AddFolder(sub, false, nullptr, error)) != B_OK)
                        return status;
                    work.push_back(sub);
                } else if (everyFile) {
                    work.push_back(sub);
                }
            }
            auto again = folders.find(path);
            if (again == folders.end() || again->second.id != rowId)
                continue;
            const bool racy = NowNanoseconds() - changed < kRacyNanoseconds;
            if ((code = SaveFolder(again->second, changed, racy)) != SQLITE_OK)
                return Fail(code, "cannot write the index", error);
        }
        return B_OK;
    }

    // The folders that dead processes announced, and their notes. A note whose lock can be
    // taken has no live owner.
    void TakePendingNotes(std::set<std::string>* announced, std::vector<std::string>* notes) {
        const std::string dir = PendingNotesDir(path);
        DIR* listing = opendir(dir.c_str());
        if (listing == nullptr)
            return;
        while (struct dirent* entry = readdir(listing)) {
            if (entry->d_name[0] == '.')
                continue;
            const std::string note = dir + "/" + entry->d_name;
            int fd = open(note.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
            if (fd < 0)
                continue;
            if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
                std::string text;
                char buffer[4096];
                ssize_t got;
                while ((got = read(fd, buffer, sizeof buffer)) > 0)
                    text.append(buffer, (size_t)got);
                size_t at = 0;
                while (at < text.size()) {
                    size_t end = text.find('\n', at);
                    if (end == std::string::npos)
                        end = text.size();
                    if (end > at)
                        announced->insert(text.substr(at, end - at));
                    at = end + 1;
                }
                notes->push_back(note);
            }
            close(fd);
        }
        closedir(listing);
    }

    // The folder row that holds `folderPath`, or null.
    FolderRow* FindFolder(const std::string& folderPath) {
        auto found = folders.find(folderPath);
        return found == folders.end() ? nullptr : &found->second;
    }
};

namespace {

int CheckpointWhenLong(void* data, sqlite3* db, const char* name, int pages) {
    if (pages >= static_cast<const int*>(data)[0])
        sqlite3_wal_checkpoint_v2(db, name, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return SQLITE_OK;
}

} // namespace

MailIndex::MailIndex(std::unique_ptr<Impl> impl) : fImpl(std::move(impl)) {}

void MailIndex::ForFiling() {
    fImpl->journalPages = kFilingJournalPages;
}

MailIndex::~MailIndex() = default;

status_t MailIndex::Open(const std::string& path, bool create, std::unique_ptr<MailIndex>* index,
                         std::string* error) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        if (errno != ENOENT || !create) {
            status_t status = status_from_errno(errno);
            *error = "cannot open the index " + path + ": " + status_text(status);
            return errno == ENOENT ? B_ENTRY_NOT_FOUND : status;
        }
        status_t made = create_directory(Parent(path).c_str(), 0700);
        if (made != B_OK) {
            *error = "cannot make the folder " + Parent(path) + ": " + status_text(made);
            return made;
        }
    }
    auto impl = std::make_unique<Impl>();
    impl->path = path;
    impl->threads = DefaultReadThreads();
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    int code = sqlite3_open_v2(path.c_str(), &impl->db, flags, nullptr);
    if (code != SQLITE_OK)
        return impl->Fail(code, "cannot open the index " + path, error);
    // Writers queue behind each other for a while rather than fail; readers never wait.
    sqlite3_busy_timeout(impl->db, 30000);
    // The journal is copied back into the file, and emptied, when it has grown a little (by
    // whichever commit finds it so: CheckpointWhenLong), not at every close: a delivery's close
    // would otherwise sync the file each time. It stays short, since the first process to open
    // the index reads all of it; after a large write it is emptied at once (Checkpoint).
    sqlite3_db_config(impl->db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_extended_result_codes(impl->db, 0);
    // The version, read with the first statement (which reads the schema): a file that is no
    // database fails here already; one without the table is new, or another database.
    std::string version;
    {
        Statement select;
        code = select.Prepare(impl->db, "SELECT value FROM meta WHERE key = 'schema'");
        if (code == SQLITE_OK && (code = select.Step()) == SQLITE_ROW)
            version = select.Text(0);
    }
    if (code != SQLITE_ROW) {
        int64_t tables = -1;
        Statement count;
        int counted = count.Prepare(impl->db, "SELECT count(*) FROM sqlite_master");
        if (counted == SQLITE_OK && count.Step() == SQLITE_ROW)
            tables = count.Int(0);
        if (tables < 0) {
            status_t status = impl->Fail(code, "cannot read the index " + path, error);
            return status == B_IO_ERROR ? B_BAD_DATA : status;
        }
        if (tables > 0) {
            *error = path + " is not a mail index";
            return B_BAD_DATA;
        }
    }
    if (version != kSchemaVersion) {
        // A new file, or an index of another version: made anew.
        if ((code = impl->Exec("PRAGMA journal_mode = WAL")) != SQLITE_OK ||
            (code = impl->Exec("BEGIN IMMEDIATE")) != SQLITE_OK)
            return impl->Fail(code, "cannot write the index " + path, error);
        impl->Exec("DROP TABLE IF EXISTS messages");
        impl->Exec("DROP TABLE IF EXISTS folders");
        impl->Exec("DROP TABLE IF EXISTS meta");
        if ((code = impl->Exec(kSchema)) != SQLITE_OK ||
            (code = impl->Exec((std::string("INSERT INTO meta (key, value) VALUES ('schema', '") +
                                kSchemaVersion + "')")
                                   .c_str())) != SQLITE_OK ||
            (code = impl->Exec("COMMIT")) != SQLITE_OK) {
            impl->Exec("ROLLBACK");
            return impl->Fail(code, "cannot write the index " + path, error);
        }
    }
    // A cache: a commit need not reach the disk before the program goes on; WAL keeps the
    // file whole through a crash all the same.
    impl->Exec("PRAGMA synchronous = NORMAL");
    sqlite3_wal_hook(impl->db, CheckpointWhenLong, &impl->journalPages);
    index->reset(new MailIndex(std::move(impl)));
    return B_OK;
}

status_t MailIndex::Remove(const std::string& path, std::string* error) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        const std::string file = path + suffix;
        if (unlink(file.c_str()) != 0 && errno != ENOENT) {
            status_t status = status_from_errno(errno);
            *error = "cannot remove " + file + ": " + status_text(status);
            return status;
        }
    }
    return B_OK;
}

status_t MailIndex::Freshen(const std::vector<std::string>& roots, int threads,
                            std::string* error) {
    Impl& impl = *fImpl;
    impl.threads = threads;
    status_t status = impl.LoadFolders(error);
    if (status != B_OK)
        return status;
    std::set<std::string> announced;
    std::vector<std::string> notes;
    impl.TakePendingNotes(&announced, &notes);

    // What needs writing, seen without a write lock first: the usual query writes nothing.
    std::set<std::string> wanted(roots.begin(), roots.end());
    bool work = !announced.empty();
    for (const std::string& root : roots) {
        FolderRow* row = impl.FindFolder(root);
        work = work || row == nullptr || !row->root;
    }
    for (const auto& [path, row] : impl.folders) {
        if (work)
            break;
        if (row.root && wanted.count(path) == 0) {
            work = true;
            break;
        }
        struct stat st;
        const int64_t changed = stat(path.c_str(), &st) == 0 ? ChangeTime(st) : -1;
        work = row.stale || changed != row.changed;
    }
    if (!work)
        return B_OK;

    impl.LargeWrite();
    // A changed folder's rows are all read: through the mapping, as a query reads.
    impl.Exec("PRAGMA mmap_size = 1073741824");
    int code = impl.Exec("BEGIN IMMEDIATE");
    if (code != SQLITE_OK)
        return impl.Fail(code, "cannot write the index " + impl.path, error);
    // Another process may have brought it up to date meanwhile: read again under the lock.
    if ((status = impl.LoadFolders(error)) != B_OK) {
        impl.Exec("ROLLBACK");
        return status;
    }
    std::vector<std::string> dropped;
    for (const auto& [path, row] : impl.folders) {
        if (row.root && wanted.count(path) == 0)
            dropped.push_back(path);
    }
    for (const std::string& path : dropped) {
        if ((status = impl.DropFolder(path, false, error)) != B_OK) {
            impl.Exec("ROLLBACK");
            return status;
        }
    }
    for (const std::string& root : roots) {
        FolderRow* row = impl.FindFolder(root);
        if (row != nullptr && !row->root) {
            // Was a folder under another root, is a root of its own now.
            Statement promote;
            promote.Prepare(impl.db, "UPDATE folders SET root = 1 WHERE id = ?");
            promote.Bind(1, row->id);
            promote.Run();
            row->root = true;
        } else if (row == nullptr &&
                   (status = impl.AddFolder(root, true, nullptr, error)) != B_OK) {
            impl.Exec("ROLLBACK");
            return status;
        }
    }
    // Folders under no root any more go.
    std::vector<std::string> orphans;
    for (const auto& [path, row] : impl.folders) {
        bool under = false;
        for (const std::string& root : roots)
            under = under || IsInFolder(path, root);
        if (!under)
            orphans.push_back(path);
    }
    for (const std::string& path : orphans) {
        if (impl.folders.count(path) && (status = impl.DropFolder(path, false, error)) != B_OK) {
            impl.Exec("ROLLBACK");
            return status;
        }
    }
    std::vector<std::pair<std::string, bool>> todo; // folder, every file
    for (const auto& [path, row] : impl.folders) {
        bool everyFile = false;
        for (const std::string& folder : announced)
            everyFile = everyFile || IsInFolder(path, folder);
        struct stat st;
        const int64_t changed = stat(path.c_str(), &st) == 0 ? ChangeTime(st) : -1;
        if (everyFile || row.stale || changed != row.changed)
            todo.emplace_back(path, everyFile);
    }
    for (const auto& [path, everyFile] : todo) {
        if ((status = impl.Reconcile(path, everyFile, error)) != B_OK) {
            impl.Exec("ROLLBACK");
            return status;
        }
    }
    if ((code = impl.Exec("COMMIT")) != SQLITE_OK) {
        impl.Exec("ROLLBACK");
        return impl.Fail(code, "cannot write the index " + impl.path, error);
    }
    for (const std::string& note : notes)
        unlink(note.c_str());
    impl.Checkpoint();
    return B_OK;
}

status_t MailIndex::Rebuild(const std::vector<std::string>& roots, int threads,
                            std::string* error) {
    Impl& impl = *fImpl;
    impl.threads = threads;
    impl.LargeWrite();
    int code = impl.Exec("BEGIN IMMEDIATE");
    if (code == SQLITE_OK && (code = impl.Exec("DELETE FROM messages")) == SQLITE_OK)
        code = impl.Exec("DELETE FROM folders");
    if (code != SQLITE_OK) {
        impl.Exec("ROLLBACK");
        return impl.Fail(code, "cannot write the index " + impl.path, error);
    }
    impl.folders.clear();
    status_t status = B_OK;
    for (const std::string& root : roots) {
        if ((status = impl.AddFolder(root, true, nullptr, error)) != B_OK ||
            (status = impl.Reconcile(root, false, error)) != B_OK) {
            impl.Exec("ROLLBACK");
            return status;
        }
    }
    if ((code = impl.Exec("COMMIT")) != SQLITE_OK) {
        impl.Exec("ROLLBACK");
        return impl.Fail(code, "cannot write the index " + impl.path, error);
    }
    impl.Checkpoint();
    return B_OK;
}

status_t MailIndex::Select(const Query& query, const std::vector<std::string>& within,
                           bool countOnly, std::vector<QueryResultRow>* rows, size_t* count,
                           std::string* error, AttributeMask shown) {
    Impl& impl = *fImpl;
    // Pages are read through a mapping rather than a call each: a query that looks at every
    // row reads the whole file. (Filing, which reads a few pages, maps none.)
    impl.Exec("PRAGMA mmap_size = 1073741824");
    // One read transaction: the folders and the result are one state of the index, whatever
    // a writer does meanwhile.
    const bool own = sqlite3_get_autocommit(impl.db) != 0;
    if (own && impl.Exec("BEGIN") != SQLITE_OK)
        return impl.Fail(sqlite3_errcode(impl.db), "cannot read the index", error);
    struct EndRead {
        Impl& impl;
        bool own;
        ~EndRead() {
            if (own)
                impl.Exec("COMMIT");
        }
    } endRead{impl, own};
    status_t status = impl.LoadFolders(error);
    if (status != B_OK)
        return status;
    auto idsUnder = [&](const std::string& folder) {
        std::vector<int64_t> ids;
        for (const auto& [path, row] : impl.folders) {
            if (IsInFolder(path, folder))
                ids.push_back(row.id);
        }
        return ids;
    };
    SqlCondition condition = CompileQuerySql(query, idsUnder);
    std::string where = condition.where;
    if (!within.empty()) {
        std::string inside;
        for (const std::string& folder : within) {
            for (int64_t id : idsUnder(folder))
                inside += (inside.empty() ? "" : ", ") + std::to_string(id);
        }
        where = "(" + where + ") AND m.folder IN (" + (inside.empty() ? "NULL" : inside) + ")";
    }
    int code = sqlite3_create_function(impl.db, "mail_match", 2, SQLITE_UTF8, &condition.matchers,
                                       MailMatchFunction, nullptr, nullptr);
    if (code != SQLITE_OK)
        return impl.Fail(code, "cannot prepare the query", error);
    Statement select;
    // The folders' paths are known already (LoadFolders): the rows name theirs by id.
    std::map<int64_t, const std::string*> folderPaths;
    for (const auto& [path, row] : impl.folders)
        folderPaths[row.id] = &path;
    // The values not shown are not read: NULL in their place.
    std::string values;
    for (int attribute : {kAttrWhen, kAttrFrom, kAttrSubject, kAttrStatus}) {
        values += (shown & (1u << attribute)) != 0
                      ? std::string(", m.") + kQueryAttributes[attribute].column
                      : std::string(", NULL");
    }
    const std::string sql =
        countOnly ? "SELECT count(*) FROM messages m WHERE " + where
                  : "SELECT m.folder, m.name" + values + " FROM messages m WHERE " + where;
    if ((code = select.Prepare(impl.db, sql)) != SQLITE_OK)
        return impl.Fail(code, "cannot prepare the query", error);
    for (size_t i = 0; i < condition.parameters.size(); i++) {
        const SqlParameter& parameter = condition.parameters[i];
        if (parameter.isText)
            select.Bind((int)i + 1, parameter.text);
        else
            select.Bind((int)i + 1, parameter.number);
    }
    while ((code = select.Step()) == SQLITE_ROW) {
        if (countOnly) {
            *count = (size_t)select.Int(0);
            continue;
        }
        auto folder = folderPaths.find(select.Int(0));
        if (folder == folderPaths.end())
            continue; // no row of folders: a message that the index cannot place
        QueryResultRow row;
        row.folder = *folder->second;
        row.name = select.Text(1);
        row.when = select.Value(2, QueryType::kTime);
        row.from = select.Value(3, QueryType::kText);
        row.subject = select.Value(4, QueryType::kText);
        row.status = select.Value(5, QueryType::kText);
        rows->push_back(std::move(row));
    }
    if (code != SQLITE_DONE)
        return impl.Fail(code, "cannot run the query", error);
    if (!countOnly)
        *count = rows->size();
    return B_OK;
}

status_t MailIndex::Check(bool fix, int threads, std::vector<std::string>* differences,
                          std::string* error) {
    Impl& impl = *fImpl;
    impl.threads = threads;
    status_t status = impl.LoadFolders(error);
    if (status != B_OK)
        return status;
    impl.Exec("PRAGMA mmap_size = 1073741824");
    if (fix)
        impl.LargeWrite();
    int code = fix ? impl.Exec("BEGIN IMMEDIATE") : impl.Exec("BEGIN");
    if (code != SQLITE_OK)
        return impl.Fail(code, "cannot read the index " + impl.path, error);
    Statement load;
    code = load.Prepare(impl.db,
                        "SELECT name, inode" + ColumnList() + " FROM messages WHERE folder = ?");
    if (code != SQLITE_OK) {
        impl.Exec("ROLLBACK");
        return impl.Fail(code, "cannot read the index", error);
    }
    const std::map<std::string, FolderRow> folders = impl.folders;
    for (const auto& folder : folders) {
        const std::string& path = folder.first;
        const FolderRow& row = folder.second;
        int dirFd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::vector<FolderEntry> entries;
        if (dirFd >= 0)
            ListFolder(dirFd, &entries);
        std::map<std::string, MailRecord> stored;
        load.Bind(1, row.id);
        while (load.Step() == SQLITE_ROW) {
            MailRecord record;
            record.inode = (uint64_t)load.Int(1);
            for (int i = 0; i < kQueryAttributeCount; i++)
                record.values[i] = load.Value(2 + i, kQueryAttributes[i].type);
            stored[load.Text(0)] = std::move(record);
        }
        load.Reset();
        std::vector<std::string> names;
        for (const FolderEntry& entry : entries) {
            if (entry.folder) {
                const std::string sub = path + "/" + entry.name;
                if (folders.count(sub) == 0)
                    differences->push_back(sub + "/: a folder that the index does not hold");
            } else {
                names.push_back(entry.name);
            }
        }
        std::sort(names.begin(), names.end());
        std::vector<ReadFile> toStore;
        ReadFiles(dirFd, names, threads, [&](std::vector<ReadFile>& files) {
            for (ReadFile& file : files) {
                const std::string filePath = path + "/" + file.name;
                auto have = stored.find(file.name);
                if (file.status != B_OK) {
                    if (have != stored.end())
                        stored.erase(have);
                    continue;
                }
                bool differs = false;
                if (have == stored.end()) {
                    differences->push_back(filePath + ": not in the index");
                    differs = true;
                } else {
                    if (have->second.inode != file.record.inode) {
                        differences->push_back(filePath + ": another file in the index");
                        differs = true;
                    }
                    for (int i = 0; i < kQueryAttributeCount; i++) {
                        const QueryValue& indexed = have->second.values[i];
                        const QueryValue& actual = file.record.values[i];
                        if (indexed == actual)
                            continue;
                        auto show = [&](const QueryValue& value) {
                            if (!value.present)
                                return std::string("(none)");
                            if (kQueryAttributes[i].type == QueryType::kText)
                                return "\"" + value.text + "\"";
                            return std::to_string(value.number);
                        };
                        differences->push_back(filePath + ": " + kQueryAttributes[i].name + " is " +
                                               show(indexed) + " in the index, " + show(actual) +
                                               " in the file");
                        differs = true;
                    }
                    stored.erase(have);
                }
                if (differs && fix)
                    toStore.push_back(std::move(file));
            }
        });
        for (const auto& [name, record] : stored)
            differences->push_back(path + "/" + name + ": in the index, but not in the folder");
        if (fix) {
            for (const ReadFile& file : toStore)
                code = code == SQLITE_OK ? impl.Store(row.id, file.name, file.record) : code;
            for (const auto& [name, record] : stored)
                code = code == SQLITE_OK ? impl.Drop(row.id, name) : code;
        }
        if (dirFd >= 0)
            close(dirFd);
        if (code != SQLITE_OK) {
            impl.Exec("ROLLBACK");
            return impl.Fail(code, "cannot write the index", error);
        }
    }
    if (fix) {
        // Folders on disk that the index lacks are read as a query would read them.
        for (const auto& [path, row] : folders) {
            if ((status = impl.Reconcile(path, false, error)) != B_OK) {
                impl.Exec("ROLLBACK");
                return status;
            }
        }
    }
    if ((code = impl.Exec("COMMIT")) != SQLITE_OK) {
        impl.Exec("ROLLBACK");
        return impl.Fail(code, "cannot write the index", error);
    }
    if (fix)
        impl.Checkpoint();
    return B_OK;
}

status_t MailIndex::Apply(const std::vector<std::string>& paths,
                          const std::vector<std::string>& folders, std::string* error) {
    Impl& impl = *fImpl;
    int code = impl.Exec("BEGIN IMMEDIATE");
    if (code != SQLITE_OK)
        return impl.Fail(code, "cannot write the index " + impl.path, error);
    status_t status = impl.LoadFolders(error);
    std::map<std::string, std::string> canonical; // a folder as filing names it → as indexed
    auto indexed = [&](const std::string& folder) -> FolderRow* {
        auto known = canonical.find(folder);
        if (known == canonical.end())
            known = canonical.emplace(folder, CanonicalFolder(folder)).first;
        return impl.FindFolder(known->second);
    };
    // A folder that the index does not hold yet but that lies under one it holds (made by this
    // filing) is found by comparing the nearest folder above it with the disk.
    std::set<std::string> compare;
    auto nearest = [&](const std::string& folder) {
        for (std::string above = CanonicalFolder(folder); above.size() > 1; above = Parent(above)) {
            if (impl.FindFolder(above) != nullptr) {
                compare.insert(above);
                return;
            }
        }
    };
    for (size_t i = 0; status == B_OK && i < paths.size(); i++) {
        const std::string& path = paths[i];
        FolderRow* row = indexed(Parent(path));
        if (row == nullptr) {
            nearest(Parent(path));
            continue;
        }
        MailRecord record;
        const std::string name = Leaf(path);
        code = ReadMailRecord(AT_FDCWD, path.c_str(), kAllAttributes, &record) == B_OK
                   ? impl.Store(row->id, name, record)
                   : impl.Drop(row->id, name);
        // A folder last seen missing (an inbox not made yet) that filing made: its time says
        // "not there" still, which a later removal would match; the next query compares it.
        if (code == SQLITE_OK && row->changed == -1 && !row->stale)
            code = impl.SaveFolder(*row, -1, true);
        if (code != SQLITE_OK)
            status = impl.Fail(code, "cannot write the index " + impl.path, error);
    }
    for (size_t i = 0; status == B_OK && i < folders.size(); i++) {
        if (FolderRow* row = indexed(folders[i]))
            compare.insert(row->path);
        else
            nearest(folders[i]);
    }
    for (auto folder = compare.begin(); status == B_OK && folder != compare.end(); ++folder)
        status = impl.Reconcile(*folder, false, error);
    if (status == B_OK && (code = impl.Exec("COMMIT")) != SQLITE_OK)
        status = impl.Fail(code, "cannot write the index " + impl.path, error);
    if (status != B_OK)
        impl.Exec("ROLLBACK");
    else if (!compare.empty())
        impl.Checkpoint();
    return status;
}

status_t MailIndex::Begin(std::string* error) {
    int code = fImpl->Exec("BEGIN IMMEDIATE");
    if (code != SQLITE_OK)
        return fImpl->Fail(code, "cannot write the index " + fImpl->path, error);
    return fImpl->LoadFolders(error);
}

status_t MailIndex::End(std::string* error) {
    int code = fImpl->Exec("COMMIT");
    if (code != SQLITE_OK) {
        fImpl->Exec("ROLLBACK");
        return fImpl->Fail(code, "cannot write the index " + fImpl->path, error);
    }
    return B_OK;
}

status_t MailIndex::Update(const std::string& folder, const std::string& name,
                           const MailRecord* record, std::string* error) {
    Impl& impl = *fImpl;
    FolderRow* row = impl.FindFolder(folder);
    if (row == nullptr)
        return B_ENTRY_NOT_FOUND;
    int code = record != nullptr ? impl.Store(row->id, name, *record) : impl.Drop(row->id, name);
    if (code != SQLITE_OK)
        return impl.Fail(code, "cannot write the index " + impl.path, error);
    return B_OK;
}

status_t MailIndex::Folders(std::vector<IndexFolderStatus>* list, std::string* error) {
    Impl& impl = *fImpl;
    status_t status = impl.LoadFolders(error);
    if (status != B_OK)
        return status;
    Statement count;
    int code = count.Prepare(impl.db, "SELECT count(*) FROM messages WHERE folder = ?");
    if (code != SQLITE_OK)
        return impl.Fail(code, "cannot read the index", error);
    for (const auto& [path, row] : impl.folders) {
        IndexFolderStatus folder;
        folder.path = path;
        folder.root = row.root;
        folder.checked = row.checked;
        count.Bind(1, row.id);
        if (count.Step() == SQLITE_ROW)
            folder.messages = count.Int(0);
        count.Reset();
        struct stat st;
        folder.missing = stat(path.c_str(), &st) != 0;
        // A folder to be compared again only for the coarse clock (kRacyNanoseconds) counts as
        // current: nothing is known to have changed.
        folder.current = !folder.missing && ChangeTime(st) == row.changed;
        list->push_back(folder);
    }
    return B_OK;
}

status_t MailIndex::OpenRepairing(const std::string& path, const std::vector<std::string>& roots,
                                  int threads, bool freshen, std::unique_ptr<MailIndex>* index,
                                  std::string* error,
                                  const std::function<void(const std::string&)>& rebuilt) {
    status_t status = B_OK;
    // Twice at most: a damaged file found on opening or by the first read is made anew once.
    for (int attempt = 0; attempt < 2; attempt++) {
        status = Open(path, true, index, error);
        if (status == B_OK && freshen)
            status = (*index)->Freshen(roots, threads, error);
        if (status != B_BAD_DATA || attempt == 1)
            break;
        if (rebuilt)
            rebuilt(*error);
        index->reset();
        if ((status = Remove(path, error)) != B_OK)
            break;
    }
    if (status != B_OK)
        index->reset();
    return status;
}
