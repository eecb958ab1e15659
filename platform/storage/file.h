// BFile: a regular file, both a node with attributes and a seekable stream.
#pragma once

#include "platform/storage/node.h"
#include "platform/support/data_io.h"

class BFile : public BNode, public BPositionIO {
  public:
    BFile();
    BFile(const char* path, uint32 openMode);
    BFile(const BEntry* entry, uint32 openMode);
    BFile(const BDirectory* dir, const char* path, uint32 openMode);
    ~BFile() override;

    // openMode: B_READ_ONLY, B_WRITE_ONLY or B_READ_WRITE, with B_CREATE_FILE, B_FAIL_IF_EXISTS,
    // B_ERASE_FILE, B_OPEN_AT_END. An existing entry with B_CREATE_FILE | B_FAIL_IF_EXISTS
    // gives B_FILE_EXISTS. B_OPEN_AT_END starts at the end; later writes go where positioned.
    // A directory is refused (B_IS_A_DIRECTORY).
    status_t SetTo(const char* path, uint32 openMode);
    status_t SetTo(const BEntry* entry, uint32 openMode);
    status_t SetTo(const BDirectory* dir, const char* path, uint32 openMode);
    void Unset();

    // Opens a new file without a name on the file system of `dir`, read-write: it is gone when
    // closed unless LinkInto names it first. Fails where the file system cannot make one.
    status_t SetToUnnamed(const BDirectory* dir);
    // Gives the open file the name `name` in `dir` by a hard link (failing if the name exists);
    // an unnamed file so appears whole under its name. PathName() then names it.
    status_t LinkInto(const BDirectory* dir, const char* name);

    bool IsReadable() const;
    bool IsWritable() const;

    // On a file that failed to open, every operation returns the status of that failure.
    // Write and WriteAt write everything or return the error (part may have been written).
    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;
    ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override;
    status_t SetSize(off_t size) override;
    status_t GetSize(off_t* size) const override;

  private:
    BFile(const BFile&) = delete;
    BFile& operator=(const BFile&) = delete;

    uint32 fMode = 0;
};
