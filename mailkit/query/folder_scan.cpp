/*
 * Answers a query from the message files themselves, in three steps. The calling thread parses the
 * text once, then walks the folders and keeps each one open with the names of its files. The names
 * are cut into chunks, and ProduceInChunks has worker threads read and match them. The rows come
 * back on the calling thread, so appending to `rows` needs no lock. The folder descriptors must
 * stay open until the last chunk is done, because records are read relative to them.
 */
#include "mailkit/query/folder_scan.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <unistd.h>

#include "mailkit/query/folder_walk.h"

namespace {

// The most names in one chunk. Chunks never span folders, so a folder of 600 names gives 256, 256
// and 88.
constexpr size_t kChunk = 256;

// The folders to read and their message files.
struct ScanFolder {
    std::string path;
    // Owned, but the struct has no destructor: ScanFolders closes it by hand on its way out.
    int fd = -1;
    std::vector<std::string> names;
};

// One piece of work: a run of names of one folder.
struct ScanChunk {
    // An index into the folder list; `end` is one past the last name.
    size_t folder;
    size_t begin, end;
};

} // namespace

// Rows are appended to what `rows` already holds. When a folder fails, no matching starts and
// `rows` stays as it was.
status_t ScanFolders(const std::string& text, int64_t now, const std::vector<std::string>& roots,
                     AttributeMask shown, int threads, std::vector<QueryResultRow>* rows,
                     std::string* error) {
    // Parsed here to report a bad query before any disk work and to learn its attributes; matching
    // uses other copies.
    Query first;
    QueryError problem;
    if (ParseQuery(text, now, &first, &problem) != B_OK) {
        *error = problem.message;
        return B_BAD_VALUE;
    }
    const AttributeMask mask = first.attributes | shown;

    // Roots named twice, or one under another, are read once.
    std::vector<std::string> sorted(roots);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> work;
    for (const std::string& root : sorted) {
        if (work.empty() || !IsInFolder(root, work.back()))
            work.push_back(root);
    }
    std::vector<ScanFolder> folders;
    status_t status = B_OK;
    while (!work.empty() && status == B_OK) {
        const std::string path = work.back();
        work.pop_back();
        ScanFolder folder;
        folder.path = path;
        folder.fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // ENOENT also covers a folder removed after its parent was listed.
        if (folder.fd < 0) {
            // A chain's folder that nothing was filed into yet holds no messages.
            if (errno == ENOENT)
                continue;
            status = status_from_errno(errno);
            *error = "cannot read the folder " + path + ": " + status_text(status);
            break;
        }
        std::vector<FolderEntry> entries;
        if ((status = ListFolder(folder.fd, &entries)) != B_OK) {
            *error = "cannot read the folder " + path + ": " + status_text(status);
            // Not in `folders` yet, so the closing loop at the end would miss this descriptor.
            close(folder.fd);
            break;
        }
        for (FolderEntry& entry : entries) {
            // The root folder already ends in a slash: "/" and "a" give "/a", not "//a".
            if (entry.folder)
                work.push_back(path == "/" ? "/" + entry.name : path + "/" + entry.name);
            else
                folder.names.push_back(std::move(entry.name));
        }
        folders.push_back(std::move(folder));
    }

    std::vector<ScanChunk> chunks;
    for (size_t i = 0; i < folders.size(); i++) {
        for (size_t begin = 0; begin < folders[i].names.size(); begin += kChunk)
            chunks.push_back({i, begin, std::min(folders[i].names.size(), begin + kChunk)});
    }
    // Each thread's own query: the expression engine would serialise threads on one.
    std::mutex lock;
    std::vector<std::unique_ptr<Query>> spare;
    if (status == B_OK) {
        ProduceInChunks<std::vector<QueryResultRow>>(
            chunks.size(), threads,
            [&](size_t index) {
                // Takes an idle query or parses a new one, so there are never more queries than
                // chunks being worked on at once.
                std::unique_ptr<Query> query;
                {
                    std::lock_guard<std::mutex> hold(lock);
                    if (!spare.empty()) {
                        query = std::move(spare.back());
                        spare.pop_back();
                    }
                }
                if (!query) {
                    query = std::make_unique<Query>();
                    // Parsed outside the lock, so other threads need not wait. The same text and
                    // `now` already parsed above, hence no error check.
                    ParseQuery(text, now, query.get(), nullptr);
                }
                const ScanChunk& chunk = chunks[index];
                const ScanFolder& folder = folders[chunk.folder];
                std::vector<QueryResultRow> found;
                MailRecord record;
                for (size_t i = chunk.begin; i < chunk.end; i++) {
                    // A message that cannot be read is passed over like one that does not match;
                    // it does not fail the scan.
                    if (ReadMailRecord(folder.fd, folder.names[i].c_str(), mask, &record) != B_OK ||
                        !MatchQuery(*query, folder.path, record))
                        continue;
                    QueryResultRow row;
                    row.folder = folder.path;
                    row.name = folder.names[i];
                    row.when = record.values[kAttrWhen];
                    row.from = record.values[kAttrFrom];
                    row.subject = record.values[kAttrSubject];
                    row.status = record.values[kAttrStatus];
                    found.push_back(std::move(row));
                }
                std::lock_guard<std::mutex> hold(lock);
                spare.push_back(std::move(query));
                return found;
            },
            [&](std::vector<QueryResultRow>& found) {
                for (QueryResultRow& row : found)
                    rows->push_back(std::move(row));
            });
    }
    // Runs after a failed walk too, for the folders opened before the failure.
    for (ScanFolder& folder : folders) {
        if (folder.fd >= 0)
            close(folder.fd);
    }
    return status;
}
