// The converters' line reading: the lines that reading a mailbox one line at a time through a
// line buffer of kLineBufferSize bytes gives, read in large blocks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <vector>

// The line buffer that the converters' lines are cut to: a piece of a line holds at most
// kLineBufferSize - 1 bytes, and a longer line comes as several pieces.
constexpr size_t kLineBufferSize = 102400;

// Hands out the lines of a stream: a piece runs up to and including a line feed and holds at
// most kLineBufferSize - 1 bytes; its text ends at its first NUL and loses its trailing bytes
// 0x00 to 0x1F. A piece that only ends a line that filled the buffer (it trims to nothing) is
// no line of its own. The stream is read in large blocks straight into the reader's buffer, so
// that a line costs no call into the C library; only the unread rest of a block is held,
// unless the caller loads the whole input. One reader serves one stream after another.
class LineReader {
  public:
    // The two bytes before every line that the caller may write (a line break to prepend).
    static constexpr size_t kHeadroom = 2;

    LineReader();

    // Starts on `input` (made unbuffered, so that blocks go straight into the reader's buffer);
    // what was left of the previous stream is dropped.
    void Start(FILE* input);
    // Starts on the descriptor `fd`, read with read(2) into the same buffer; the caller keeps
    // and closes it.
    void Start(int fd);

    // Reads the whole rest of the stream now, so that a failing read is known before any line
    // is handed out. Returns 0 or the errno of the failed read.
    int Load();
    // After Load, the whole input in place (one writable byte free behind it) and its size, and
    // whether it holds a NUL byte; valid until the next Start. Next still hands out
    // its lines afterwards.
    char* Loaded(size_t* size, bool* hasNul);
    // Drops the first `count` bytes of what Loaded gave, which end at a line feed, before any
    // line has been handed out.
    void Skip(size_t count) { fStart += count; }

    // The next line, NUL-terminated in place and valid until the next call, with its length
    // (kHeadroom bytes before it are free); null at the end of the input, or after a failed read
    // with *error set to its errno. Lines read before a failure are handed out first.
    char* Next(size_t* length, int* error);

  private:
    bool Fill(bool keepAll, int* error);
    // Reads up to `size` bytes into `into`; sets fAtEnd at the end and fError on a failure.
    size_t ReadInput(char* into, size_t size);

    FILE* fInput = nullptr;
    int fInputFd = -1; // when fInput is null
    std::vector<char> fBlock;
    size_t fStart = kHeadroom;
    size_t fEnd = kHeadroom;
    bool fAtEnd = false;
    bool fHasNul = false;
    bool fAfterFullPiece = false;
    int fError = 0;
    size_t fSavedAt;
    char fSaved = '\0';
};
