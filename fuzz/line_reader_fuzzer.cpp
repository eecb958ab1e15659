// The block line reader against the plain model of reading one line at a time through the
// line buffer: pieces up to and including a line feed of at most kLineBufferSize - 1 bytes,
// each cut at its first NUL and stripped of trailing bytes 0x00 to 0x1F, where a piece that
// only ends a line that filled the buffer is no line. The first byte repeats the rest, so that
// lines longer than the buffer and lines across the reader's blocks occur. The input is read by
// descriptor, line by line and after Load, whose text must be the input itself.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "converters/line_reader.h"

namespace {

std::vector<std::string> ModelLines(const std::string& input) {
    std::vector<std::string> lines;
    bool afterFullPiece = false;
    for (size_t at = 0; at < input.size();) {
        size_t room = std::min(input.size() - at, kLineBufferSize - 1);
        size_t newline = input.find('\n', at);
        size_t piece =
            newline != std::string::npos && newline - at < room ? newline - at + 1 : room;
        std::string text = input.substr(at, piece);
        bool fullPiece = piece == kLineBufferSize - 1 && text.back() != '\n';
        text.resize(strlen(text.c_str()));
        while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x1F)
            text.pop_back();
        if (!(afterFullPiece && text.empty()))
            lines.push_back(text);
        afterFullPiece = fullPiece;
        at += piece;
    }
    return lines;
}

std::vector<std::string> ReaderLines(LineReader& reader) {
    std::vector<std::string> lines;
    size_t length = 0;
    int error = 0;
    while (char* line = reader.Next(&length, &error)) {
        if (strlen(line) != length)
            __builtin_trap();
        line[-2] = '\r'; // the headroom is the caller's
        line[-1] = '\n';
        lines.emplace_back(line, length);
    }
    if (error != 0)
        __builtin_trap();
    return lines;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    std::string unit(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::string input;
    for (unsigned i = 0; i <= static_cast<unsigned>(data[0]) * 4 && !unit.empty(); i++)
        input += unit;

    static int fd = memfd_create("line_reader_fuzzer", 0);
    if (fd < 0 || ftruncate(fd, 0) != 0 ||
        pwrite(fd, input.data(), input.size(), 0) != static_cast<ssize_t>(input.size()))
        return 0;
    std::vector<std::string> expected = ModelLines(input);

    static LineReader reader;
    lseek(fd, 0, SEEK_SET);
    reader.Start(fd);
    if (ReaderLines(reader) != expected)
        __builtin_trap();

    lseek(fd, 0, SEEK_SET);
    reader.Start(fd);
    if (reader.Load() != 0)
        __builtin_trap();
    size_t loadedSize = 0;
    bool hasNul = false;
    char* loaded = reader.Loaded(&loadedSize, &hasNul);
    if (std::string(loaded, loadedSize) != input ||
        hasNul != (input.find('\0') != std::string::npos))
        __builtin_trap();
    if (ReaderLines(reader) != expected)
        __builtin_trap();
    return 0;
}
