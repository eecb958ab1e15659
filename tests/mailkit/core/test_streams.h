// Streams for the parsing tests: one over a string that counts its reads and can be told to
// fail them.
#pragma once

#include <algorithm>
#include <string>

#include "platform/support/data_io.h"

class ScriptedIO : public BPositionIO {
  public:
    explicit ScriptedIO(std::string text, status_t failWith = B_OK)
        : fText(std::move(text)), fFailWith(failWith) {}

    // Counts the call and the range asked for before the outcome is decided, so failed reads and
    // reads past the end are recorded too. With a text of ten bytes, a read of 4 at offset 8
    // copies 2 bytes, returns 2 and still moves fReadEnd to 12.
    ssize_t ReadAt(off_t position, void* buffer, size_t size) override {
        fReads++;
        fReadEnd = std::max(fReadEnd, position + static_cast<off_t>(size));
        if (fFailWith != B_OK)
            return fFailWith;
        if (position < 0 || static_cast<size_t>(position) >= fText.size())
            return 0;
        size_t n = std::min(size, fText.size() - static_cast<size_t>(position));
        fText.copy(static_cast<char*>(buffer), n, static_cast<size_t>(position));
        return static_cast<ssize_t>(n);
    }
    ssize_t WriteAt(off_t, const void*, size_t) override { return B_NOT_ALLOWED; }
    // Accepts a result outside the text, as ReadAt answers such offsets with 0 bytes. On ten
    // bytes, SEEK_END with -2 gives 8.
    off_t Seek(off_t position, uint32 mode) override {
        fPosition = mode == SEEK_CUR   ? fPosition + position
                    : mode == SEEK_END ? static_cast<off_t>(fText.size()) + position
                                       : position;
        return fPosition;
    }
    off_t Position() const override { return fPosition; }
    status_t GetSize(off_t* size) const override {
        *size = static_cast<off_t>(fText.size());
        return B_OK;
    }

    int Reads() const { return fReads; }
    // The end of the furthest range any read asked for.
    off_t ReadEnd() const { return fReadEnd; }

  private:
    std::string fText;
    // Unless this is B_OK, every ReadAt returns it and leaves the buffer untouched.
    status_t fFailWith;
    off_t fPosition = 0;
    int fReads = 0;
    off_t fReadEnd = 0;
};
