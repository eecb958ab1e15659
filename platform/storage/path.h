// BPath: an absolute path name and its leaf.
#pragma once

#include <string>

#include "platform/support/status.h"

class BDirectory;
class BEntry;

class BPath {
  public:
    BPath();
    BPath(const char* dir, const char* leaf = nullptr, bool normalize = false);
    BPath(const BDirectory* dir, const char* leaf, bool normalize = false);
    explicit BPath(const BEntry* entry);
    BPath(const BPath& other);
    BPath& operator=(const BPath& other);
    virtual ~BPath();

    // A relative path is made absolute against the working directory. normalize resolves ".",
    // ".." and symbolic links (the entry's parent must then exist).
    status_t SetTo(const char* path, const char* leaf = nullptr, bool normalize = false);
    status_t SetTo(const BDirectory* dir, const char* leaf, bool normalize = false);
    status_t SetTo(const BEntry* entry);
    void Unset();
    status_t InitCheck() const;
    status_t Append(const char* path, bool normalize = false);

    // Null when the path is not set.
    const char* Path() const;
    const char* Leaf() const;
    status_t GetParent(BPath* path) const;

    bool operator==(const BPath& other) const;
    bool operator!=(const BPath& other) const { return !(*this == other); }

  private:
    std::string fPath;
    status_t fInitStatus = B_NO_INIT;
};
