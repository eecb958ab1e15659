/*
 * Tests parse_header, which reads header lines from a stream into a BMessage, one string per field
 * occurrence, and leaves the stream at the first byte of the body. Most tests therefore check two
 * things: the fields found and the final position, since a caller reads on from there. Fields are
 * looked up under a normalised spelling of their names. The later tests use ScriptedIO to watch
 * how much is read, to bound the header block and to bring in a read error.
 */
#include <gtest/gtest.h>

#include <string>

#include "mailkit/mail_util.h"
#include "test_streams.h"

namespace {

// GetInfo fails for a name the message does not hold, which counts as zero. The type is fetched
// because the call delivers it along with the count.
int32 CountOf(const BMessage& message, const char* name) {
    type_code type;
    int32 count = 0;
    if (message.GetInfo(name, &type, &count) != B_OK)
        return 0;
    return count;
}

TEST(ParseHeader, FieldsNamesAndPosition) {
    const std::string header = "From sender@example.com Mon Jan  1 00:00:00 2001\n"
                               "Subject: Hello there  \n"
                               "reply-to: a@example.com\n"
                               "MIME-VERSION: 1.0\n"
                               "X-SPAM-FLAG: YES\n"
                               "Received: by one\n"
                               "Received: by two\n"
                               "\n";
    const std::string text = header + "body line: not a header\n";
    BMemoryIO io(text.data(), text.size());
    BMessage headers;
    ASSERT_EQ(parse_header(headers, io), B_OK);

    // The position is just past the empty line, although the parser may have read further into the
    // text.
    EXPECT_EQ(io.Position(), static_cast<off_t>(header.size()));
    // Blanks at the end of the value are dropped, and in the lookups below each part of a name
    // starts with a capital: "reply-to" is stored as "Reply-To" and "MIME-VERSION" as
    // "Mime-Version".
    EXPECT_STREQ(headers.FindString("Subject"), "Hello there");
    EXPECT_STREQ(headers.FindString("Reply-To"), "a@example.com");
    EXPECT_STREQ(headers.FindString("Mime-Version"), "1.0");
    EXPECT_STREQ(headers.FindString("X-Spam-Flag"), "YES");
    ASSERT_EQ(CountOf(headers, "Received"), 2);
    EXPECT_STREQ(headers.FindString("Received", 0), "by one");
    EXPECT_STREQ(headers.FindString("Received", 1), "by two");
    EXPECT_FALSE(headers.HasString("From"));
    EXPECT_FALSE(headers.HasString("Body Line"));
    // Names are counted, not values: the two Received lines are one name, and the separator line
    // adds none.
    EXPECT_EQ(headers.CountNames(B_ANY_TYPE), 5);
}

TEST(ParseHeader, FoldedLinesWithEitherLineEnd) {
    for (const char* eol : {"\n", "\r\n"}) {
        const std::string e = eol;
        const std::string header = "Subject: part one" + e + "  part two" + e + "\tthree" + e +
                                   "To: =?utf-8?Q?J=C3=BCrgen?=" + e +
                                   " =?utf-8?Q?_M=C3=BCller?= <j@example.com>" + e +
                                   "X-Empty:" + e + e;
        const std::string text = header + "body" + e;
        BMemoryIO io(text.data(), text.size());
        BMessage headers;
        ASSERT_EQ(parse_header(headers, io), B_OK);
        EXPECT_EQ(io.Position(), static_cast<off_t>(header.size()))
            << (e.size() == 2 ? "CRLF" : "LF");
        // Unfolding removes just the line end. The two spaces and the tab that opened the
        // continuation lines stay in the value.
        EXPECT_STREQ(headers.FindString("Subject"), "part one  part two\tthree");
        // The fold between two encoded words vanishes, so the space before the surname comes from
        // the "_" inside the second word.
        EXPECT_STREQ(headers.FindString("To"), "J\xC3\xBCrgen M\xC3\xBCller <j@example.com>");
        // A field without a value is stored as an empty string, which differs from the null that a
        // missing field gives.
        EXPECT_STREQ(headers.FindString("X-Empty"), "");
    }
}

// A skipped line takes its continuation with it, so "and continues it" must not end up in Subject.
// Blanks between name and colon are tolerated, blanks within a name are not, and a bad line does
// not end the header block.
TEST(ParseHeader, LinesThatAreNoHeadersAreSkipped) {
    const std::string text = "  continuation before any field\n"
                             "Subject : spaced name\n"
                             "this line has no colon\n"
                             "  and continues it\n"
                             "Bad Name: has a space\n"
                             ": no name\n"
                             "To: t@example.com\n"
                             "\n";
    BMemoryIO io(text.data(), text.size());
    BMessage headers;
    ASSERT_EQ(parse_header(headers, io), B_OK);
    EXPECT_STREQ(headers.FindString("Subject"), "spaced name");
    EXPECT_STREQ(headers.FindString("To"), "t@example.com");
    EXPECT_EQ(headers.CountNames(B_ANY_TYPE), 2);
    EXPECT_EQ(io.Position(), static_cast<off_t>(text.size()));
}

// Neither the empty line nor the last line end is required, and an empty stream is a valid header
// without fields.
TEST(ParseHeader, HeaderThatEndsWithTheStream) {
    for (const std::string text : {"Subject: last line\r\n", "Subject: last line", ""}) {
        BMemoryIO io(text.data(), text.size());
        BMessage headers;
        ASSERT_EQ(parse_header(headers, io), B_OK);
        EXPECT_EQ(io.Position(), static_cast<off_t>(text.size()));
        if (!text.empty())
            EXPECT_STREQ(headers.FindString("Subject"), "last line");
        else
            EXPECT_TRUE(headers.IsEmpty());
    }
}

TEST(ParseHeader, StartsAtTheStreamPosition) {
    const std::string text = "Subject: first\n\nSubject: second\nTo: x@example.com\n\nbody\n";
    BMemoryIO io(text.data(), text.size());
    // "Subject: first" and two line ends make 16 bytes, so parsing starts at the second subject
    // and must not go back to the first.
    io.Seek(16, SEEK_SET);
    BMessage headers;
    ASSERT_EQ(parse_header(headers, io), B_OK);
    EXPECT_STREQ(headers.FindString("Subject"), "second");
    EXPECT_EQ(io.Position(), static_cast<off_t>(text.find("body")));
}

// Long header blocks, with the blank line falling on every offset around the read sizes.
TEST(ParseHeader, LongHeadersAcrossReads) {
    std::string lines;
    for (int i = 0; i < 3000; i++)
        lines += "X-Line-" + std::to_string(i) + ": value " + std::to_string(i) + "\r\n";
    // The header sizes run from 8179 + 4 = 8183 to 8206 bytes, so the closing CR LF CR LF slides
    // across offset 8192. At pad 10 to 12 it is split there, and at pad 9 the header ends exactly
    // on it.
    for (size_t pad = 0; pad < 24; pad++) {
        std::string header = "Subject: " + std::string(8170 + pad, 'a') + "\r\n\r\n";
        std::string text = header + "body\r\n";
        ScriptedIO io(text);
        BMessage headers;
        ASSERT_EQ(parse_header(headers, io), B_OK);
        ASSERT_EQ(io.Position(), static_cast<off_t>(header.size())) << pad;
        // A byte lost or doubled where two reads meet would change this length.
        ASSERT_EQ(strlen(headers.FindString("Subject")), 8170 + pad);
    }
    std::string header = lines + "\r\n";
    ScriptedIO io(header + "body\r\n");
    BMessage headers;
    ASSERT_EQ(parse_header(headers, io), B_OK);
    EXPECT_EQ(io.Position(), static_cast<off_t>(header.size()));
    EXPECT_EQ(headers.CountNames(B_ANY_TYPE), 3000);
    EXPECT_STREQ(headers.FindString("X-Line-2999"), "value 2999");
    // The block is 72782 bytes long, so 19 reads are ample for blocks of 4 KiB, while a read per
    // line would take over 3000.
    EXPECT_LT(io.Reads(), 20); // read in blocks, not line by line
}

// Header lines "X-Fill: aaa..." of exactly `size` bytes in all (at least 9).
std::string FillLines(size_t size) {
    // Full lines are 8 + 991 + 1 = 1000 bytes. Stopping at 2000 or less leaves the last line more
    // than 1000 bytes whenever the loop has run: size 5000 gives three full lines and one of 2000.
    // A size below 9 would wrap the unsigned subtraction in the last line.
    std::string lines;
    while (size - lines.size() > 2000)
        lines += "X-Fill: " + std::string(991, 'a') + "\n";
    return lines + "X-Fill: " + std::string(size - lines.size() - 9, 'a') + "\n";
}

// Past the limit the header block ends after its last whole line; the rest is body, and is
// not read.
TEST(ParseHeader, HeaderBlockIsBoundedByTheLimit) {
    const size_t limit = kMaxHeaderBlockSize;
    // Starts with what looks like a field, so a parser that ran past the block would store
    // X-After. The long tail makes reading the whole stream show up in ReadEnd.
    const std::string after = "X-After: body\n\nbody\n" + std::string(2 * limit, 'b');
    struct Case {
        const char* what;
        std::string text;
        size_t end;           // where the header block ends
        const char* last;     // the last field taken, or null for none
        const char* excluded; // a field beyond the block
    } cases[] = {
        {"empty line ends at the limit", FillLines(limit - 11) + "X-Last: 1\n\n" + after, limit,
         "X-Last", "X-After"},
        {"a line crosses the limit", FillLines(limit - 5) + "X-Cut: 1234567890\n" + after,
         limit - 5, "X-Fill", "X-Cut"},
        {"first line longer than the limit", "Subject: " + std::string(limit, 's') + "\n" + after,
         0, nullptr, "Subject"},
        {"stream ends at the limit", FillLines(limit - 10) + "Subject: a", limit, "Subject",
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedIO io(c.text);
        BMessage headers;
        ASSERT_EQ(parse_header(headers, io), B_OK);
        EXPECT_EQ(io.Position(), static_cast<off_t>(c.end));
        // One byte beyond the limit may be fetched, but the position must still come back to
        // c.end.
        EXPECT_LE(io.ReadEnd(), static_cast<off_t>(limit + 1)) << "read past the limit";
        if (c.last != nullptr) {
            EXPECT_TRUE(headers.HasString(c.last));
        } else {
            EXPECT_TRUE(headers.IsEmpty());
        }
        if (c.excluded != nullptr) {
            EXPECT_FALSE(headers.HasString(c.excluded));
        }
    }
}

// The stream's own error code has to come back unchanged, not turned into success with the fields
// read so far.
TEST(ParseHeader, ReadErrorIsReported) {
    ScriptedIO io("Subject: x\n\n", B_IO_ERROR);
    BMessage headers;
    EXPECT_EQ(parse_header(headers, io), B_IO_ERROR);
}

} // namespace
