// The text of one message as the splitter collects it: one buffer, grown by doubling, that goes
// with the message to its writer and comes back to collect another (no copy per message).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <utility>

class MessageText {
  public:
    MessageText() = default;
    // What is moved from is left empty, without a buffer.
    MessageText(MessageText&& other) noexcept
        : fBuffer(std::move(other.fBuffer)), fLength(std::exchange(other.fLength, 0)),
          fCapacity(std::exchange(other.fCapacity, 0)) {}
    MessageText& operator=(MessageText&& other) noexcept {
        fBuffer = std::move(other.fBuffer);
        fLength = std::exchange(other.fLength, 0);
        fCapacity = std::exchange(other.fCapacity, 0);
        return *this;
    }
    MessageText(const MessageText&) = delete;
    MessageText& operator=(const MessageText&) = delete;

    const char* Data() const { return fBuffer.get(); }
    size_t Length() const { return fLength; }
    size_t Capacity() const { return fCapacity; }
    bool IsEmpty() const { return fLength == 0; }

    void SetTo(const char* data, size_t length) {
        fLength = 0;
        Append(data, length);
    }
    void Append(const char* data, size_t length) {
        if (length == 0)
            return;
        if (fLength + length > fCapacity)
            Grow(fLength + length);
        memcpy(fBuffer.get() + fLength, data, length);
        fLength += length;
    }
    // Ends the text with one CR LF, in place of the line ends it had at its end.
    void EndWithLineBreak() {
        while (fLength > 0 && (fBuffer[fLength - 1] == '\n' || fBuffer[fLength - 1] == '\r'))
            fLength--;
        Append("\r\n", 2);
    }

  private:
    void Grow(size_t needed) {
        size_t capacity = std::max<size_t>(fCapacity, 16 << 10);
        while (capacity < needed)
            capacity *= 2;
        std::unique_ptr<char[]> buffer(new char[capacity]);
        if (fLength > 0)
            memcpy(buffer.get(), fBuffer.get(), fLength);
        fBuffer = std::move(buffer);
        fCapacity = capacity;
    }

    std::unique_ptr<char[]> fBuffer;
    size_t fLength = 0;
    size_t fCapacity = 0;
};
