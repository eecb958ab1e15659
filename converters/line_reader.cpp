#include "converters/line_reader.h"

#include <cerrno>
#include <cstring>
#include <unistd.h>

namespace {

constexpr size_t kReadBlockSize = 1 << 20;
constexpr size_t kNone = static_cast<size_t>(-1);

} // namespace

LineReader::LineReader() : fBlock(kHeadroom + kReadBlockSize + kLineBufferSize), fSavedAt(kNone) {}

void LineReader::Start(FILE* input) {
    fInput = input;
    setvbuf(input, nullptr, _IONBF, 0);
    Start(-1);
    fInput = input;
}

void LineReader::Start(int fd) {
    fInput = nullptr;
    fInputFd = fd;
    fStart = fEnd = kHeadroom;
    fAtEnd = fHasNul = fAfterFullPiece = false;
    fError = 0;
    fSavedAt = kNone;
}

int LineReader::Load() {
    int error = 0;
    while (!fAtEnd) {
        if (!Fill(true, &error))
            return error;
    }
    return 0;
}

char* LineReader::Loaded(size_t* size, bool* hasNul) {
    *size = fEnd - fStart;
    *hasNul = fHasNul;
    return fBlock.data() + fStart;
}

char* LineReader::Next(size_t* length, int* error) {
    if (fSavedAt < fEnd) {
        fBlock[fSavedAt] = fSaved;
        fSavedAt = kNone;
    }
    for (;;) {
        size_t available = fEnd - fStart;
        char* begin = fBlock.data() + fStart;
        LinePiece cut = cut_line_piece(begin, available, fHasNul);
        if (!cut.ended && cut.size < kLineBufferSize - 1 && !(fAtEnd && available > 0)) {
            if (fAtEnd || !Fill(false, error))
                return nullptr;
            continue;
        }
        size_t piece = cut.size;
        bool fullPiece = piece == kLineBufferSize - 1 && !cut.ended;
        size_t end = cut.text;
        fStart += piece;
        bool onlyEndsLine = fAfterFullPiece && end == 0;
        fAfterFullPiece = fullPiece;
        if (onlyEndsLine)
            continue;
        if (end == piece) {
            // The terminator takes the first byte of the next piece until the next call.
            fSavedAt = fStart;
            fSaved = fBlock[fStart];
        }
        begin[end] = '\0';
        *length = end;
        return begin;
    }
}

// Reads the next block behind what is held: after moving the unread rest to the front, or,
// with `keepAll`, after everything read so far, the buffer growing as needed. False after a
// failed read; bytes read before the failure are handed out first.
bool LineReader::Fill(bool keepAll, int* error) {
    if (fError != 0) {
        *error = fError;
        return false;
    }
    size_t scanFrom = fEnd;
    if (keepAll) {
        if (fBlock.size() - fEnd < kLineBufferSize)
            fBlock.resize(fBlock.size() * 2);
    } else {
        size_t rest = fEnd - fStart;
        memmove(fBlock.data() + kHeadroom, fBlock.data() + fStart, rest);
        fStart = kHeadroom;
        fEnd = scanFrom = kHeadroom + rest;
    }
    // One byte stays free for the terminator of a last line without a line feed.
    size_t got = ReadInput(fBlock.data() + fEnd, fBlock.size() - fEnd - 1);
    if (fError != 0 && got == 0) {
        *error = fError;
        return false;
    }
    fEnd += got;
    if (keepAll)
        fHasNul = fHasNul || memchr(fBlock.data() + scanFrom, '\0', fEnd - scanFrom) != nullptr;
    else
        fHasNul = memchr(fBlock.data() + fStart, '\0', fEnd - fStart) != nullptr;
    return true;
}

size_t LineReader::ReadInput(char* into, size_t size) {
    if (fInput != nullptr) {
        size_t got = fread(into, 1, size, fInput);
        if (ferror(fInput))
            fError = errno;
        else if (got == 0 || feof(fInput))
            fAtEnd = true;
        return got;
    }
    for (;;) {
        ssize_t got = read(fInputFd, into, size);
        if (got > 0)
            return static_cast<size_t>(got);
        if (got == 0) {
            fAtEnd = true;
            return 0;
        }
        if (errno != EINTR) {
            fError = errno;
            return 0;
        }
    }
}
