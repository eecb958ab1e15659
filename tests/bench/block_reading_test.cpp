// The converters read their input in large blocks; what they write must be what reading it one
// line at a time through the 102,400-byte line buffer gives (a piece that only ends a line that
// filled the buffer being no line of its own), also where lines, long lines and NUL bytes fall
// across the ends of the blocks.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "converters/mailbox_common.h"
#include "tests/common/testing.h"

using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::TempDir;

namespace {

constexpr size_t kLineBufferSize = 102400;

// The lines of `path` as reading it with fgets into the line buffer gives them: each piece
// less its trailing control bytes and cut at its NUL; a piece that only ends a line that filled
// the buffer is no line of its own.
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
        bool fullPiece = IsFullPiece(line, sizeof(line));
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

// The message files that splitting `path` gives when it is read with fgets into the line
// buffer, as the splitter was first written: the data of each file, sorted.
std::vector<std::string> SplitOneLineAtATime(const std::string& path) {
    FILE* sink = fopen("/dev/null", "w");
    SetDiagnosticStream(sink);
    std::vector<std::string> messages;
    std::string text;
    bool begun = false;
    auto save = [&] {
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.pop_back();
        messages.push_back(text + "\r\n");
    };
    for (std::string& line : LinesOneAtATime(path)) {
        if (IsStartOfUsenetArticle(line.data()) || IsStartOfMailMessage(line.data())) {
            if (begun)
                save();
            begun = true;
            text.clear();
        } else if (!line.empty() || !text.empty()) {
            if (!text.empty())
                text += "\r\n";
            text += line;
        }
    }
    if (begun)
        save();
    SetDiagnosticStream(stdout);
    fclose(sink);
    std::sort(messages.begin(), messages.end());
    return messages;
}

std::vector<std::string> Contents(const std::string& dir) {
    std::vector<std::string> contents;
    for (const std::string& name : ListDir(dir))
        contents.push_back(ReadFile(dir + "/" + name));
    std::sort(contents.begin(), contents.end());
    return contents;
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

TEST(BlockReading, SplitterWritesWhatLineAtATimeReadingGives) {
    TempDir work;
    std::string mailbox = AwkwardMailbox();
    ASSERT_GT(mailbox.size(), 3u << 20);
    quilltest::WriteFile(work / "in.mbox", mailbox);

    RunResult run =
        quilltest::Run({quilltest::BinPath("spoolsplit"), work / "in.mbox", work / "out"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    std::vector<std::string> expected = SplitOneLineAtATime(work / "in.mbox");
    ASSERT_EQ(expected.size(), 60u);
    EXPECT_TRUE(Contents(work / "out") == expected);
}

TEST(BlockReading, JoinerWritesWhatLineAtATimeReadingGives) {
    TempDir work;
    std::string file = AwkwardMailbox().substr(51); // without the first separator line
    quilltest::WriteFile(work / "one", file);

    RunResult run = quilltest::Run({quilltest::BinPath("spooljoin"), work.path()});
    ASSERT_EQ(run.exitStatus, 0) << run.err;

    // The same pieces, each less its trailing control bytes, cut at its NUL, and a line feed.
    std::string expected;
    bool first = true;
    for (const std::string& line : LinesOneAtATime(work / "one")) {
        if (first && line.empty())
            continue;
        first = false;
        expected += line + '\n';
    }
    while (!expected.empty() && expected.back() == '\n')
        expected.pop_back();
    expected += "\n\n\n";

    size_t separatorEnd = run.out.find('\n');
    ASSERT_NE(separatorEnd, std::string::npos);
    EXPECT_EQ(run.out.substr(0, 33), "From unknown@placeholder.invalid ");
    EXPECT_TRUE(run.out.substr(separatorEnd + 1) == expected);
}

} // namespace
