// BEntry: a named location in the file system, which may or may not exist.
#pragma once

#include <string>
#include <sys/stat.h>

#include "platform/storage/storage_defs.h"
#include "platform/support/status.h"

class BDirectory;
class BPath;

class BEntry {
  public:
    BEntry();
    explicit BEntry(const char* path, bool traverse = false);
    BEntry(const BDirectory* dir, const char* path, bool traverse = false);
    BEntry(const BEntry& other);
    BEntry& operator=(const BEntry& other);
    virtual ~BEntry();

    // traverse: follow a final symbolic link to the entry that it names.
    status_t SetTo(const char* path, bool traverse = false);
    status_t SetTo(const BDirectory* dir, const char* path, bool traverse = false);
    void Unset();
    status_t InitCheck() const;

    bool Exists() const;
    bool IsFile() const;
    bool IsDirectory() const;
    bool IsSymLink() const;
    status_t GetStat(struct stat* st) const;
    status_t GetPath(BPath* path) const;
    status_t GetName(char* buffer) const;
    status_t GetParent(BEntry* entry) const;
    status_t GetParent(BDirectory* dir) const;

    status_t Remove();
    status_t Rename(const char* path, bool clobber = false);
    status_t MoveTo(BDirectory* dir, const char* path = nullptr, bool clobber = false);

    // The absolute path of the entry.
    const char* PathName() const { return fPath.c_str(); }

    bool operator==(const BEntry& other) const;
    bool operator!=(const BEntry& other) const { return !(*this == other); }

  private:
    std::string fPath;
    status_t fInitStatus = B_NO_INIT;
};
