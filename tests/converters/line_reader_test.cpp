// The line reader against reading one line at a time with fgets into the 102,400-byte line
// buffer, which it stands for: the same lines where lines, long lines and NUL bytes fall across
// the ends of its read blocks, whether it streams or loads the whole input first, and the
// lines before a failing read.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converters/line_reader.h"
#include "tests/common/testing.h"

using quilltest::TempDir;

namespace {

// The lines of `path` as reading it with fgets into the line buffer gives them: each piece
// less its trailing control bytes and cut at its NUL. Whether the fgets call just made filled
// the buffer without reaching the end of a line: its last byte, set to non-zero before the
// call, is then the terminator and the byte before it no line feed; the rest of that line
// comes as the next piece, and a next piece that trims to nothing is no line of its own.
std::vector<std::string> LinesOneAtATime(const std::string& path) {
    std::vector<std::string> lines;
    FILE* input = fopen(path.c_str(), "rb");
    if (input == nullptr)
        return lines;
    static char line[kLineBufferSize];
    bool afterFullPiece = false;
    while (true) {
        line[sizeof(line) - 1] = '\x01';
        if (fgets(line, sizeof(line), input) == nullptr)
            break;
        bool fullPiece = line[sizeof(line) - 1] == '\0' && line[sizeof(line) - 2] != '\n';
        size_t length = strlen(line);
        while (length > 0 && static_cast<unsigned char>(line[length - 1]) <= 0x1F)
            length--;
        bool onlyEndsLine = afterFullPiece && length == 0;
        afterFullPiece = fullPiece;
        if (!onlyEndsLine)
            lines.emplace_back(line, length);
    }
    fclose(input);
    return lines;
}

// Every line the reader hands out, until the end or a failed read (its errno in *error).
std::vector<std::string> ReaderLines(LineReader& reader, int* error) {
    std::vector<std::string> lines;
    size_t length = 0;
    *error = 0;
    while (const char* line = reader.Next(&length, error)) {
        EXPECT_EQ(strlen(line), length);
        lines.emplace_back(line, length);
    }
    return lines;
}

// Messages of every line length up to past the line buffer, so that across several megabytes
// every kind of line meets the end of a read block somewhere.
std::string AwkwardMailbox() {
    std::string mailbox;
    size_t sizes[] = {0, 1, 70, 4095, 4096, 65535, 102398, 102399, 102400, 250000};
    for (int message = 0; message < 60; message++) {
        mailbox += "From sender@example.org Mon Jan  1 00:00:00 2001\n";
        mailbox += "Subject: message " + std::to_string(message) + "\n\n";
        for (int i = 0; i < 6; i++) {
            size_t size = sizes[(message * 7 + i) % (sizeof(sizes) / sizeof(sizes[0]))];
            std::string line(size, static_cast<char>('a' + (message + i) % 26));
            if (size > 10 && (message + i) % 5 == 0)
                line[size / 2] = '\0'; // the rest of the line is dropped
            if ((message + i) % 4 == 0)
                line += "\r\t";
            mailbox += line + "\n";
        }
        mailbox += "From a body line that is no separator\n\n";
    }
    mailbox += "last line without a line feed";
    return mailbox;
}

TEST(LineReader, GivesTheLinesOfLineAtATimeReading) {
    TempDir work;
    std::string mailbox = AwkwardMailbox();
    ASSERT_GT(mailbox.size(), 3u << 20);
    quilltest::WriteFile(work / "in.mbox", mailbox);
    std::vector<std::string> expected = LinesOneAtATime(work / "in.mbox");
    ASSERT_GT(expected.size(), 600u);

    // One reader, streaming one input and then loading another whole.
    LineReader reader;
    for (bool load : {false, true, false}) {
        SCOPED_TRACE(load ? "loaded" : "streamed");
        FILE* input = fopen((work / "in.mbox").c_str(), "rb");
        ASSERT_NE(input, nullptr);
        reader.Start(input);
        if (load) {
            ASSERT_EQ(reader.Load(), 0);
        }
        int error = -1;
        std::vector<std::string> lines = ReaderLines(reader, &error);
        fclose(input);
        EXPECT_EQ(error, 0);
        EXPECT_TRUE(lines == expected) << lines.size() << " lines, expected " << expected.size();
    }
}

// A stream that delivers `left` bytes of `data` in reads of at most 1,000 bytes, then fails.
struct FailingSource {
    std::string data;
    size_t position = 0;
    size_t left = 0;
};

ssize_t FailingRead(void* cookie, char* buffer, size_t size) {
    auto* source = static_cast<FailingSource*>(cookie);
    if (source->left == 0) {
        errno = EIO;
        return -1;
    }
    size_t got = std::min({size, source->left, size_t{1000}});
    memcpy(buffer, source->data.data() + source->position, got);
    source->position += got;
    source->left -= got;
    return static_cast<ssize_t>(got);
}

TEST(LineReader, FailedReadComesAfterTheLinesReadBeforeIt) {
    FailingSource source{"one\ntwo\nthree\nfour\n", 0, 11}; // "one\ntwo\nthr"
    for (bool load : {false, true}) {
        SCOPED_TRACE(load ? "loaded" : "streamed");
        source.position = 0;
        source.left = 11;
        FILE* input = fopencookie(&source, "rb", {FailingRead, nullptr, nullptr, nullptr});
        ASSERT_NE(input, nullptr);
        LineReader reader;
        reader.Start(input);
        int error = 0;
        if (load) {
            EXPECT_EQ(reader.Load(), EIO);
        } else {
            // The whole lines read before the failure come first; the cut one never does.
            EXPECT_EQ(ReaderLines(reader, &error), (std::vector<std::string>{"one", "two"}));
            EXPECT_EQ(error, EIO);
        }
        fclose(input);
    }
}

// The one cut of the reader and the joiner: the piece, its text and whether it ended a line.
TEST(LineReader, CutsOnePieceByTheLineBufferRule) {
    const std::string full(kLineBufferSize + 5, 'x');
    struct Case {
        std::string bytes;
        bool nul;
        LinePiece piece;
    } cases[] = {
        {"Subject: a\r\nrest", false, {12, 10, true}},
        {"last line \x01", false, {11, 10, false}},
        {"\n", false, {1, 0, true}},
        {std::string("a\0b\n", 4), true, {4, 1, true}},
        {std::string("a\0b\n", 4), false, {4, 3, true}},
        {full, false, {kLineBufferSize - 1, kLineBufferSize - 1, false}},
    };
    for (size_t i = 0; i < std::size(cases); i++) {
        const Case& c = cases[i];
        LinePiece piece = cut_line_piece(c.bytes.data(), c.bytes.size(), c.nul);
        EXPECT_EQ(piece.size, c.piece.size) << "case " << i;
        EXPECT_EQ(piece.text, c.piece.text) << "case " << i;
        EXPECT_EQ(piece.ended, c.piece.ended) << "case " << i;
    }
}

} // namespace
