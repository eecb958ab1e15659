// BNode: a file system node and its typed attributes. Attributes are stored as user extended
// attributes, "user." + name, the value being the 4-byte type code (most significant byte
// first) followed by the data bytes (docs/attribute-format.md).
#pragma once

#include <string>

#include "platform/storage/storage_defs.h"
#include "platform/support/bstring.h"
#include "platform/support/status.h"

class BEntry;
class BDirectory;

class BNode {
  public:
    BNode();
    explicit BNode(const char* path);
    explicit BNode(const BEntry* entry);
    BNode(const BDirectory* dir, const char* path);
    BNode(const BNode& other);
    BNode& operator=(const BNode& other);
    virtual ~BNode();

    status_t SetTo(const char* path);
    status_t SetTo(const BEntry* entry);
    status_t SetTo(const BDirectory* dir, const char* path);
    void Unset();
    status_t InitCheck() const;

    // Writing at offset 0 replaces the attribute; at another offset it patches or extends the
    // data (zero-filling a gap) and keeps the bytes that lie beyond. Returns the bytes written
    // or a negative status. A type that differs from the stored one replaces it. A failure is
    // also reported once per cause on standard error (attr_warning.h).
    ssize_t WriteAttr(const char* name, type_code type, off_t offset, const void* buffer,
                      size_t length);
    // Reads up to `length` data bytes from `offset`; the type is not checked (as the platform
    // does). Returns the bytes read or a negative status; a missing attribute gives
    // status_from_errno(ENODATA), as do GetAttrInfo, RemoveAttr and ReadAttrString.
    ssize_t ReadAttr(const char* name, type_code type, off_t offset, void* buffer,
                     size_t length) const;
    status_t RemoveAttr(const char* name);
    status_t GetAttrInfo(const char* name, attr_info* info) const;
    // Attribute names one by one (without the "user." prefix); B_ENTRY_NOT_FOUND at the end.
    status_t GetNextAttrName(char* buffer);
    status_t RewindAttrs();
    // A string attribute is a 'CSTR' with its terminating NUL.
    status_t WriteAttrString(const char* name, const BString* data);
    status_t ReadAttrString(const char* name, BString* result) const;

    status_t Sync();
    // The open descriptor, or -1.
    int FD() const { return fFd; }
    // The path the node was opened with (absolute when it could be made so).
    const char* PathName() const { return fPath.c_str(); }

  protected:
    // Opens `path` with open(2) flags; used by BFile and BDirectory to share one descriptor.
    status_t OpenNode(const char* path, int openFlags, int dirFd = -1);

    int fFd = -1;
    status_t fInitStatus = B_NO_INIT;
    std::string fPath;

  private:
    std::string fAttrNames; // names read for GetNextAttrName, NUL-separated
    size_t fAttrCursor = 0;
    bool fAttrNamesRead = false;
};
