// The text of a message after DATA: lines that end in CR LF, a leading dot doubled on the
// wire, and a line of one dot at the end. Only CR LF ends a line: a bare CR or LF is text,
// so a line that begins after one is never taken for the end, nor has its dot removed.
#pragma once

#include <cstddef>
#include <string>

namespace lmtp {

class DataReader {
  public:
    // `maxLine`: the longest line, CR LF included, before LineTooLong says so.
    explicit DataReader(size_t maxLine) : fMaxLine(maxLine) {}

    // Reads text from `data` until the end line: appends the message's bytes, a line's
    // doubled dot removed, to `out`, and returns how many bytes of `data` it used (all of
    // them unless the end line came before their end). Resumes where the last call stopped.
    size_t Read(const char* data, size_t size, std::string* out);
    bool Done() const { return fState == State::kDone; }
    bool LineTooLong() const { return fTooLong; }
    // For the next message.
    void Reset();

  private:
    enum class State {
        kLineStart, // after CR LF, or at the start
        kInLine,
        kCR,    // a CR inside a line
        kDot,   // a dot at a line's start
        kDotCR, // a dot and a CR at a line's start
        kDone,
    };
    void Count(size_t bytes);

    size_t fMaxLine;
    State fState = State::kLineStart;
    size_t fLine = 0; // bytes of the current line so far
    bool fTooLong = false;
};

} // namespace lmtp
