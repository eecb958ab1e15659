/*
 * Implements seekable streams over memory, one on a caller's buffer of fixed size and one on a
 * std::string that grows. The sequential Read and Write of the base class are built from Position,
 * ReadAt, WriteAt and Seek, which the concrete streams supply; the positioned calls leave the
 * stream position alone and the sequential ones move it. Both streams resolve seeks through
 * SeekTarget and cap transfers through Clamp. Errors share the return type of counts and offsets
 * and are told apart by being negative.
 */
#include "platform/support/data_io.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// The position that a seek asks for, or a negative value when it is invalid.
off_t SeekTarget(off_t position, uint32 seekMode, off_t current, off_t end) {
    off_t base;
    switch (seekMode) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = current;
        break;
    case SEEK_END:
        base = end;
        break;
    default:
        return -1;
    }
    // Tested by subtraction because the sum itself could overflow: from max - 5, a move of 10 is
    // refused. A negative position cannot overflow, as base is never negative here; 5 with a move
    // of -8 gives -3, which the callers reject.
    if ((position > 0 && base > std::numeric_limits<off_t>::max() - position))
        return -1;
    return base + position;
}

// Transfers are counted in ssize_t; larger requests are cut short.
size_t Clamp(size_t size) {
    // Without the cap, a count cast to ssize_t could turn negative and be taken for an error.
    return std::min(size, static_cast<size_t>(std::numeric_limits<ssize_t>::max()));
}

} // namespace

BDataIO::~BDataIO() = default;

BPositionIO::~BPositionIO() = default;

// Moves the position by what was really transferred: at 10, a read that yields 4 bytes ends at 14.
// An error or the end of the data leaves it where it was.
ssize_t BPositionIO::Read(void* buffer, size_t size) {
    off_t position = Position();
    ssize_t result = ReadAt(position, buffer, size);
    if (result > 0)
        Seek(position + result, SEEK_SET);
    return result;
}

ssize_t BPositionIO::Write(const void* buffer, size_t size) {
    off_t position = Position();
    ssize_t result = WriteAt(position, buffer, size);
    if (result > 0)
        Seek(position + result, SEEK_SET);
    return result;
}

status_t BPositionIO::SetSize(off_t) {
    return B_UNSUPPORTED;
}

status_t BPositionIO::GetSize(off_t* size) const {
    if (size == nullptr)
        return B_BAD_VALUE;
    // Seeking moves the position only for as long as it takes to learn the end.
    BPositionIO* self = const_cast<BPositionIO*>(this);
    off_t position = Position();
    off_t end = self->Seek(0, SEEK_END);
    // The position is put back before the result is examined, so a failed seek to the end does not
    // skip this.
    self->Seek(position, SEEK_SET);
    if (end < 0)
        return static_cast<status_t>(end);
    *size = end;
    return B_OK;
}

// BMemoryIO

BMemoryIO::BMemoryIO(void* data, size_t length)
    : fReadOnly(false), fBuffer(static_cast<char*>(data)), fLength(data != nullptr ? length : 0),
      fBufferSize(fLength), fPosition(0) {}

BMemoryIO::BMemoryIO(const void* data, size_t length)
    : fReadOnly(true), fBuffer(const_cast<char*>(static_cast<const char*>(data))),
      fLength(data != nullptr ? length : 0), fBufferSize(fLength), fPosition(0) {}

BMemoryIO::~BMemoryIO() = default;

ssize_t BMemoryIO::ReadAt(off_t position, void* buffer, size_t size) {
    if (position < 0 || (buffer == nullptr && size > 0))
        return B_BAD_VALUE;
    // A position at or past the end means end of data, not an error. The test also keeps the
    // subtraction below from wrapping.
    if (static_cast<uint64>(position) >= fLength)
        return 0;
    size_t count = std::min(Clamp(size), fLength - static_cast<size_t>(position));
    memcpy(buffer, fBuffer + position, count);
    return static_cast<ssize_t>(count);
}

ssize_t BMemoryIO::WriteAt(off_t position, const void* buffer, size_t size) {
    if (fReadOnly)
        return B_NOT_ALLOWED;
    if (position < 0 || (buffer == nullptr && size > 0))
        return B_BAD_VALUE;
    // Decided before the room is looked at, so an empty write at the very end returns 0 and not
    // B_DEVICE_FULL.
    if (size == 0)
        return 0;
    if (static_cast<uint64>(position) >= fBufferSize)
        return B_DEVICE_FULL;
    size_t at = static_cast<size_t>(position);
    size_t count = std::min(Clamp(size), fBufferSize - at);
    // The gap may hold old bytes, for instance after SetSize shrank the stream. With a 10-byte
    // buffer and a length of 4, writing 3 bytes at 6 clears bytes 4 and 5 and makes the length 9.
    if (at > fLength)
        memset(fBuffer + fLength, 0, at - fLength);
    // The source may lie in the same buffer, so the ranges can overlap.
    memmove(fBuffer + at, buffer, count);
    fLength = std::max(fLength, at + count);
    return static_cast<ssize_t>(count);
}

off_t BMemoryIO::Seek(off_t position, uint32 seekMode) {
    off_t target =
        SeekTarget(position, seekMode, static_cast<off_t>(fPosition), static_cast<off_t>(fLength));
    if (target < 0)
        return B_BAD_VALUE;
    fPosition = static_cast<size_t>(target);
    return target;
}

off_t BMemoryIO::Position() const {
    return static_cast<off_t>(fPosition);
}

status_t BMemoryIO::SetSize(off_t size) {
    if (fReadOnly)
        return B_NOT_ALLOWED;
    if (size < 0)
        return B_BAD_VALUE;
    if (static_cast<uint64>(size) > fBufferSize)
        return B_NOT_ALLOWED;
    size_t newLength = static_cast<size_t>(size);
    // Growing back must not bring the bytes cut off earlier into view again.
    if (newLength > fLength)
        memset(fBuffer + fLength, 0, newLength - fLength);
    fLength = newLength;
    return B_OK;
}

status_t BMemoryIO::GetSize(off_t* size) const {
    if (size == nullptr)
        return B_BAD_VALUE;
    *size = static_cast<off_t>(fLength);
    return B_OK;
}

// BMallocIO

BMallocIO::BMallocIO() = default;

BMallocIO::~BMallocIO() = default;

ssize_t BMallocIO::ReadAt(off_t position, void* buffer, size_t size) {
    if (position < 0 || (buffer == nullptr && size > 0))
        return B_BAD_VALUE;
    if (static_cast<uint64>(position) >= fData.size())
        return 0;
    size_t count = std::min(Clamp(size), fData.size() - static_cast<size_t>(position));
    memcpy(buffer, fData.data() + position, count);
    return static_cast<ssize_t>(count);
}

ssize_t BMallocIO::WriteAt(off_t position, const void* buffer, size_t size) {
    if (position < 0 || (buffer == nullptr && size > 0))
        return B_BAD_VALUE;
    if (size == 0)
        return 0;
    size_t count = Clamp(size);
    if (static_cast<uint64>(position) > fData.max_size() - count)
        return B_NO_MEMORY;
    size_t at = static_cast<size_t>(position);
    // A write inside the data keeps the size. With 4 bytes stored, writing 3 at 6 grows the string
    // to 9, with zeros at 4 and 5.
    if (at + count > fData.size())
        fData.resize(at + count, '\0');
    memmove(fData.data() + at, buffer, count);
    return static_cast<ssize_t>(count);
}

off_t BMallocIO::Seek(off_t position, uint32 seekMode) {
    off_t target = SeekTarget(position, seekMode, static_cast<off_t>(fPosition),
                              static_cast<off_t>(fData.size()));
    if (target < 0)
        return B_BAD_VALUE;
    fPosition = static_cast<size_t>(target);
    return target;
}

off_t BMallocIO::Position() const {
    return static_cast<off_t>(fPosition);
}

status_t BMallocIO::SetSize(off_t size) {
    if (size < 0)
        return B_BAD_VALUE;
    if (static_cast<uint64>(size) > fData.max_size())
        return B_NO_MEMORY;
    fData.resize(static_cast<size_t>(size), '\0');
    return B_OK;
}

status_t BMallocIO::GetSize(off_t* size) const {
    if (size == nullptr)
        return B_BAD_VALUE;
    *size = static_cast<off_t>(fData.size());
    return B_OK;
}
