// The message files of a folder in name order, read a bounded chunk at a time, so that a run
// over a folder of any size holds at most one chunk of names.
#pragma once

#include <dirent.h>
#include <string>
#include <vector>

class FolderReader {
  public:
    // At most `chunk` names are held at once; each further chunk costs one more read of the
    // folder.
    explicit FolderReader(size_t chunk = 8192);
    ~FolderReader();
    FolderReader(const FolderReader&) = delete;
    FolderReader& operator=(const FolderReader&) = delete;

    // Opens the folder and reads it once: the first chunk of its visible regular files, and
    // in `skipped` (name, mode) every visible entry that is no regular file. False with errno
    // set when it cannot be read.
    bool Open(const std::string& path, std::vector<std::pair<std::string, mode_t>>* skipped);

    // The next visible regular file's name, in byte order of names; false at the end. Files
    // added meanwhile with names after the last one given may be given too.
    bool Next(std::string* name);
    // True once the names come from a later read of the folder than the first.
    bool Rereading() const { return fPasses > 1; }
    // The visible regular files that the first read found.
    size_t FirstCount() const { return fFirstCount; }

  private:
    void ReadChunk(std::vector<std::pair<std::string, mode_t>>* skipped);

    size_t fChunk;
    DIR* fDir = nullptr;
    std::vector<std::string> fNames; // the current chunk, in reverse order
    std::string fLast;               // the last name given
    bool fMore = false;              // the folder held names beyond the chunk
    int fPasses = 0;
    size_t fFirstCount = 0;
};
