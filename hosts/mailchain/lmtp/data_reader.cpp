#include "hosts/mailchain/lmtp/data_reader.h"

#include <cstring>

namespace lmtp {

void DataReader::Reset() {
    fState = State::kLineStart;
    fLine = 0;
    fTooLong = false;
}

void DataReader::Count(size_t bytes) {
    fLine += bytes;
    if (fLine > fMaxLine)
        fTooLong = true;
}

size_t DataReader::Read(const char* data, size_t size, std::string* out) {
    size_t i = 0;
    while (i < size && fState != State::kDone) {
        char c = data[i];
        switch (fState) {
        case State::kInLine: {
            // The bulk of a line up to its next CR goes in one piece.
            const void* cr = memchr(data + i, '\r', size - i);
            size_t end = cr ? size_t(static_cast<const char*>(cr) - data) : size;
            out->append(data + i, end - i);
            Count(end - i);
            i = end;
            if (cr) {
                out->push_back('\r');
                Count(1);
                fState = State::kCR;
                i++;
            }
            continue;
        }
        case State::kLineStart:
            fLine = 0;
            if (c == '.') {
                fState = State::kDot; // its own byte is counted only if it stays
                i++;
                continue;
            }
            fState = State::kInLine;
            continue;
        case State::kCR:
            out->push_back(c);
            Count(1);
            fState = c == '\n' ? State::kLineStart : c == '\r' ? State::kCR : State::kInLine;
            i++;
            continue;
        case State::kDot:
            if (c == '\r') {
                fState = State::kDotCR;
                i++;
                continue;
            }
            // The doubled dot goes; what follows is the line.
            fState = State::kInLine;
            continue;
        case State::kDotCR:
            if (c == '\n') {
                fState = State::kDone;
                i++;
                continue;
            }
            // ".\r" and more on the line: the dot was the doubled one.
            out->push_back('\r');
            Count(1);
            fState = State::kCR;
            continue;
        case State::kDone:
            break;
        }
    }
    return i;
}

} // namespace lmtp
