// Byte streams: BDataIO (read and write), BPositionIO (seekable), and the memory streams.
#pragma once

#include <cstdio>
#include <string>

#include "platform/support/status.h"

class BDataIO {
  public:
    virtual ~BDataIO();
    virtual ssize_t Read(void* buffer, size_t size) = 0;
    virtual ssize_t Write(const void* buffer, size_t size) = 0;
};

// Seek modes are those of the C library: SEEK_SET, SEEK_CUR, SEEK_END. Seek returns the new
// position, or B_BAD_VALUE for an unknown mode or a position before the start. Positions past
// the end are allowed; writing there fills the gap with zeros.
class BPositionIO : public BDataIO {
  public:
    ~BPositionIO() override;
    // Read and Write work at Position() and move it by what they transferred.
    ssize_t Read(void* buffer, size_t size) override;
    ssize_t Write(const void* buffer, size_t size) override;
    virtual ssize_t ReadAt(off_t position, void* buffer, size_t size) = 0;
    virtual ssize_t WriteAt(off_t position, const void* buffer, size_t size) = 0;
    virtual off_t Seek(off_t position, uint32 seekMode) = 0;
    virtual off_t Position() const = 0;
    virtual status_t SetSize(off_t size);
    virtual status_t GetSize(off_t* size) const;
};

// A stream over a caller's buffer; the buffer is not copied. Built on a const buffer, it
// refuses writes (B_NOT_ALLOWED). Writes never grow it beyond the buffer's length: a write
// that finds no room at all fails with B_DEVICE_FULL, one that finds some is cut short.
// SetSize may shrink the stream and grow it back up to the buffer's length.
class BMemoryIO : public BPositionIO {
  public:
    BMemoryIO(void* data, size_t length);
    BMemoryIO(const void* data, size_t length);
    ~BMemoryIO() override;

    ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override;
    status_t SetSize(off_t size) override;
    status_t GetSize(off_t* size) const override;

  private:
    BMemoryIO(const BMemoryIO&) = delete;
    BMemoryIO& operator=(const BMemoryIO&) = delete;

    bool fReadOnly;
    char* fBuffer;
    size_t fLength;
    size_t fBufferSize;
    size_t fPosition;
};

// A stream over a buffer of its own that grows as it is written.
class BMallocIO : public BPositionIO {
  public:
    BMallocIO();
    ~BMallocIO() override;

    ssize_t ReadAt(off_t position, void* buffer, size_t size) override;
    ssize_t WriteAt(off_t position, const void* buffer, size_t size) override;
    off_t Seek(off_t position, uint32 seekMode) override;
    off_t Position() const override;
    status_t SetSize(off_t size) override;
    status_t GetSize(off_t* size) const override;

    const void* Buffer() const { return fData.data(); }
    size_t BufferLength() const { return fData.size(); }

  private:
    std::string fData;
    size_t fPosition = 0;
};
