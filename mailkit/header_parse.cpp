// parse_header: the header block of a message into one string field per header line.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "mailkit/mail_util.h"

namespace {

bool IsFoldSpace(char c) {
    return c == ' ' || c == '\t';
}

bool IsTrimSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Builds the fields line by line; a field is complete once a line that does not continue it
// arrives.
class HeaderBuilder {
  public:
    explicit HeaderBuilder(BMessage& headers) : fHeaders(headers) {}

    void Line(const char* line, size_t length) {
        bool first = fFirstLine;
        fFirstLine = false;
        if (length > 0 && IsFoldSpace(line[0])) {
            // Unfolding removes the line break and keeps the white space after it.
            if (fOpen)
                fValue.append(line, length);
            return;
        }
        Flush();
        if (first && length >= 5 && std::string::traits_type::compare(line, "From ", 5) == 0)
            return; // the mailbox separator in front of the header

        size_t colon = 0;
        while (colon < length && line[colon] != ':')
            colon++;
        if (colon == length)
            return; // not a header line: skipped
        size_t nameEnd = colon;
        while (nameEnd > 0 && IsFoldSpace(line[nameEnd - 1]))
            nameEnd--; // the obsolete form allows white space before the colon
        if (nameEnd == 0)
            return;
        for (size_t i = 0; i < nameEnd; i++) {
            unsigned char c = static_cast<unsigned char>(line[i]);
            if (c < 33 || c > 126)
                return;
        }
        fName.assign(line, nameEnd);
        fValue.assign(line + colon + 1, length - colon - 1);
        fOpen = true;
    }

    void Flush() {
        if (!fOpen)
            return;
        fOpen = false;
        size_t begin = 0;
        size_t end = fValue.size();
        while (begin < end && IsTrimSpace(fValue[begin]))
            begin++;
        while (end > begin && IsTrimSpace(fValue[end - 1]))
            end--;
        BString name(fName.c_str());
        name.CapitalizeEachWord();
        // Trimmed in place and moved on: a header field may be as large as the message.
        fValue.erase(end);
        fValue.erase(0, begin);
        BString value;
        value.Std().swap(fValue);
        fValue.clear();
        DecodeHeaderText(value);
        fHeaders.AddString(name.String(), std::move(value));
    }

  private:
    BMessage& fHeaders;
    std::string fName;
    std::string fValue;
    bool fOpen = false;
    bool fFirstLine = true;
};

// The bytes read and not yet taken as whole lines. Unlike a string it leaves the room it grows
// by uncleared, since a read fills it at once.
class ReadBuffer {
  public:
    static constexpr size_t kNotFound = static_cast<size_t>(-1);

    size_t size() const { return fSize; }
    const char* data() const { return fBytes.get(); }
    char operator[](size_t index) const { return fBytes[index]; }

    // Room for `count` more bytes after the ones held. The room at least doubles, so that a
    // long line costs linear time.
    char* Grow(size_t count) {
        if (fSize + count > fCapacity) {
            size_t capacity = std::max(fSize + count, fCapacity * 2);
            std::unique_ptr<char[]> bytes(new char[capacity]);
            if (fSize > 0)
                memcpy(bytes.get(), fBytes.get(), fSize);
            fBytes = std::move(bytes);
            fCapacity = capacity;
        }
        return fBytes.get() + fSize;
    }
    // Takes `count` bytes of the room into the held ones.
    void Commit(size_t count) { fSize += count; }
    // Drops the first `count` bytes held.
    void Consume(size_t count) {
        if (count < fSize)
            memmove(fBytes.get(), fBytes.get() + count, fSize - count);
        fSize -= std::min(count, fSize);
    }

    size_t Find(char c, size_t from) const {
        if (from >= fSize)
            return kNotFound;
        const void* found = memchr(fBytes.get() + from, c, fSize - from);
        return found != nullptr ? static_cast<size_t>(static_cast<const char*>(found) - data())
                                : kNotFound;
    }

  private:
    std::unique_ptr<char[]> fBytes;
    size_t fSize = 0;
    size_t fCapacity = 0;
};

} // namespace

status_t parse_header(BMessage& headers, BPositionIO& input) {
    off_t start = input.Position();
    if (start < 0)
        return start >= INT32_MIN ? static_cast<status_t>(start) : B_IO_ERROR;

    HeaderBuilder builder(headers);
    // `data` holds the stream's bytes from `base` on: the lines before are in the builder.
    // At most one byte past the limit is read: it tells a block that the limit cuts from one
    // that ends with the stream.
    ReadBuffer data;
    size_t base = 0;
    size_t lineStart = 0;
    size_t chunk = 8192;
    size_t headerLength = 0;
    bool done = false;
    while (!done) {
        data.Consume(lineStart);
        base += lineStart;
        lineStart = 0;
        size_t old = data.size();
        size_t want = std::min(chunk, kMaxHeaderBlockSize + 1 - (base + old));
        ssize_t got = input.ReadAt(start + static_cast<off_t>(base + old), data.Grow(want), want);
        if (got < 0) {
            input.Seek(start, SEEK_SET);
            return got >= INT32_MIN ? static_cast<status_t>(got) : B_IO_ERROR;
        }
        data.Commit(static_cast<size_t>(got));
        if (chunk < (1u << 20))
            chunk *= 2;

        size_t scan = old > lineStart ? old : lineStart;
        for (;;) {
            size_t newline = data.Find('\n', scan);
            if (newline == ReadBuffer::kNotFound)
                break;
            if (base + newline >= kMaxHeaderBlockSize) {
                // The line does not end within the limit: it and the rest are body.
                headerLength = base + lineStart;
                done = true;
                break;
            }
            size_t end = newline;
            if (end > lineStart && data[end - 1] == '\r')
                end--;
            if (end == lineStart) {
                headerLength = base + newline + 1;
                done = true;
                break;
            }
            builder.Line(data.data() + lineStart, end - lineStart);
            lineStart = newline + 1;
            scan = lineStart;
        }
        if (!done && base + data.size() > kMaxHeaderBlockSize) {
            headerLength = base + lineStart;
            done = true;
        } else if (!done && got == 0) {
            // The stream ended inside the header block: the last line needs no line end.
            size_t end = data.size();
            if (end > lineStart && data[end - 1] == '\r')
                end--;
            if (end > lineStart)
                builder.Line(data.data() + lineStart, end - lineStart);
            headerLength = base + data.size();
            done = true;
        }
    }
    builder.Flush();
    input.Seek(start + static_cast<off_t>(headerLength), SEEK_SET);
    return B_OK;
}
