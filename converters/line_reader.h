// The converters' line reading: the lines that reading a mailbox one line at a time through a
// line buffer of kLineBufferSize bytes gives, read in large blocks.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

// The line buffer that the converters' lines are cut to: a piece of a line holds at most
// kLineBufferSize - 1 bytes, and a longer line comes as several pieces.
constexpr size_t kLineBufferSize = 102400;

// One piece of a line as the line buffer cuts it from the `available` bytes at `begin`.
struct LinePiece {
    size_t size; // the bytes it takes: up to and including a line feed, at most kLineBufferSize - 1
    size_t text; // of those, the line's text: up to the first NUL (with `nul`), less its
                 // trailing bytes 0x00 to 0x1F
    bool ended;  // it ends at a line feed; else it is all of `available` or a full buffer
};

// The one rule that cuts the converters' lines, inline for the joiner's loop over a whole
// mailbox. A piece that ends at no line feed and fills no buffer may go on in bytes not yet
// read; `nul` tells that the bytes may hold a NUL, which ends the text.
inline LinePiece cut_line_piece(const char* begin, size_t available, bool nul) {
    size_t room = available < kLineBufferSize - 1 ? available : kLineBufferSize - 1;
    const char* newline = static_cast<const char*>(memchr(begin, '\n', room));
    LinePiece piece;
    piece.ended = newline != nullptr;
    piece.size = piece.ended ? static_cast<size_t>(newline - begin) + 1 : room;
    const char* found = nul ? static_cast<const char*>(memchr(begin, '\0', piece.size)) : nullptr;
    size_t text = found != nullptr ? static_cast<size_t>(found - begin) : piece.size;
    while (text > 0 && static_cast<unsigned char>(begin[text - 1]) <= 0x1F)
        text--;
    piece.text = text;
    return piece;
}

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
