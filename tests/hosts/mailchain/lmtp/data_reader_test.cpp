// The message text after DATA: the end line, doubled dots, line ends other than CR LF, and a
// text that arrives in pieces of any size.
#include <gtest/gtest.h>

#include "hosts/mailchain/lmtp/data_reader.h"

namespace {

struct Read {
    std::string text;
    size_t used = 0;
    bool done = false;
};

// Reads `wire` in pieces of `piece` bytes, as a client's writes may arrive.
Read ReadInPieces(const std::string& wire, size_t piece, size_t maxLine = 1000) {
    lmtp::DataReader reader(maxLine);
    Read result;
    while (result.used < wire.size() && !reader.Done()) {
        size_t size = std::min(piece, wire.size() - result.used);
        size_t used = reader.Read(wire.data() + result.used, size, &result.text);
        EXPECT_TRUE(used == size || reader.Done());
        result.used += used;
    }
    result.done = reader.Done();
    return result;
}

TEST(LmtpDataReader, EndLineDotsAndLineEnds) {
    struct Case {
        std::string wire;
        std::string text; // the message as filed
        size_t used;      // bytes up to and with the end line
    } cases[] = {
        {".\r\n", "", 3},
        {"a\r\n.\r\nMAIL", "a\r\n", 6},
        {"..\r\n.\r\n", ".\r\n", 7},
        {"..a\r\n.b\r\n...\r\n.\r\n", ".a\r\nb\r\n..\r\n", 17},
        // Only CR LF ends a line: after a bare LF or CR a dot is text, and no end.
        {"a\n.\nb\r\n.\r\n", "a\n.\nb\r\n", 10},
        {"a\r.\r\n.\r\n", "a\r.\r\n", 8},
        {"a\r\r\n.\r\n", "a\r\r\n", 7},
        // A dot, CR and more is a doubled dot before a CR that ends nothing.
        {".\rx\r\n.\r\n", "\rx\r\n", 8},
        {".\r\r\n.\r\n", "\r\r\n", 7},
        {std::string("n\0l\r\n.\r\n", 8), std::string("n\0l\r\n", 5), 8},
    };
    for (const Case& c : cases) {
        for (size_t piece : {c.wire.size(), size_t(1), size_t(2), size_t(3)}) {
            SCOPED_TRACE(testing::PrintToString(c.wire) + " in pieces of " + std::to_string(piece));
            Read read = ReadInPieces(c.wire, piece);
            EXPECT_TRUE(read.done);
            EXPECT_EQ(read.text, c.text);
            EXPECT_EQ(read.used, c.used);
        }
    }
}

TEST(LmtpDataReader, TextWithoutEndLineWaitsForMore) {
    for (const std::string wire : {"a\r\n", "a\r\n.", "a\r\n.\r", "a\n.\n", "x\r\n..\r\n"}) {
        SCOPED_TRACE(testing::PrintToString(wire));
        Read read = ReadInPieces(wire, 1);
        EXPECT_FALSE(read.done);
        EXPECT_EQ(read.used, wire.size());
    }
}

TEST(LmtpDataReader, LongLinesAreToldAndResetClears) {
    lmtp::DataReader reader(10);
    std::string text;
    std::string fits = "123456789\r\n.\r\n"; // 11 bytes with CR LF: one too many
    reader.Read("12345678\r\n.\r\n", 13, &text);
    EXPECT_TRUE(reader.Done());
    EXPECT_FALSE(reader.LineTooLong());
    reader.Reset();
    reader.Read(fits.data(), fits.size(), &text);
    EXPECT_TRUE(reader.Done());
    EXPECT_TRUE(reader.LineTooLong());
    reader.Reset();
    EXPECT_FALSE(reader.LineTooLong());
    EXPECT_FALSE(reader.Done());
    // A doubled dot is not counted: the line as filed fits.
    reader.Read("..2345678\r\n.\r\n", 14, &text);
    EXPECT_FALSE(reader.LineTooLong());
}

} // namespace
