// BDirectory: a directory node; files are opened and created relative to it.
#pragma once

#include <dirent.h>

#include "platform/storage/node.h"

class BEntry;
class BFile;

class BDirectory : public BNode {
  public:
    BDirectory();
    explicit BDirectory(const char* path);
    explicit BDirectory(const BEntry* entry);
    BDirectory(const BDirectory& other);
    BDirectory& operator=(const BDirectory& other);
    ~BDirectory() override;

    status_t SetTo(const char* path);
    status_t SetTo(const BEntry* entry);
    void Unset();

    status_t GetEntry(BEntry* entry) const;
    // Entries in the order the directory gives them, "." and ".." left out;
    // B_ENTRY_NOT_FOUND at the end.
    status_t GetNextEntry(BEntry* entry, bool traverse = false);
    status_t Rewind();
    int32 CountEntries();
    bool Contains(const char* path, int32 nodeFlags = B_ANY_NODE) const;

    status_t CreateFile(const char* path, BFile* file, bool failIfExists = false);
    status_t CreateDirectory(const char* path, BDirectory* dir);

  private:
    DIR* fDir = nullptr;
};

// mkdir -p: makes the directory and its missing parents.
status_t create_directory(const char* path, mode_t mode);
