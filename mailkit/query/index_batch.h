// What filing tells the mail index (mail_index.h): a message filed at a path, removed from
// one, its attributes changed, or a folder changed as a whole. The notes are kept until
// Commit (or the end of the batch), which writes them in one transaction. The index is a
// cache and filing never waits on it: when no index exists yet, or none that this user can
// reach, nothing is done (the first query builds it); when it cannot be written, Commit says so
// once on standard error and leaves a note that makes the next query bring the folders up to date
// from the disk.
#pragma once

#include <string>
#include <vector>

struct MessageResult;

class IndexBatch {
  public:
    IndexBatch();
    // Commits what is left.
    ~IndexBatch();
    IndexBatch(const IndexBatch&) = delete;
    IndexBatch& operator=(const IndexBatch&) = delete;

    // A message is now at `path` (new, or moved there).
    void Filed(const std::string& path);
    // The message at `path` is gone (moved away or deleted).
    void Removed(const std::string& path);
    // The attributes of the message at `path` changed in place.
    void Changed(const std::string& path);
    // Many messages of `folder` changed (a mailbox split into it).
    void FolderChanged(const std::string& folder);
    // Announces, before they are made, changes in place in `folder`: should this process die
    // before its Commit, the next query compares that folder with the disk file by file.
    // (Changes of names are seen without it, by the folder's change time.)
    void Expect(const std::string& folder);
    // What one message's road through a chain did: filed at result.where (from `source`),
    // deleted from `source`, or left where it is with what its stages wrote on it.
    void Outcome(const std::string& source, const MessageResult& result);

    void Commit();

  private:
    void WriteNote(bool lock);
    void DropNote();

    std::vector<std::string> fPaths;
    std::vector<std::string> fFolders;
    std::vector<std::string> fTouched; // every folder named, for the note
    std::string fNote;                 // our pending note, when one is written
    int fNoteFd = -1;
};
