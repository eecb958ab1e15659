/*
 * Exercises BEmailMessage as a reader of header fields: a stream is handed over through
 * SetToRFC822 or the constructor, and the accessors then answer from the parsed header. A field
 * that is absent gives a null pointer, not an empty string. InitCheck reports how the last parse
 * ended. Malformed text is accepted, while a missing stream or a failed read is an error.
 */
#include <gtest/gtest.h>

#include <string>

#include "mailkit/email_message.h"
#include "test_streams.h"

namespace {

// A message as the splitter hands it over: CR LF line ends, the separator kept in front.
const std::string kMessage = "From jane@example.com Wed Jan  3 01:05:34 1996\r\n"
                             "From: =?utf-8?Q?J=C3=BCrgen?= <j@example.com>\r\n"
                             "To: Bob <bob@example.com>\r\n"
                             "Reply-To: list@example.com\r\n"
                             "Subject: Re: Lunch\r\n"
                             "Date: Wed, 3 Jan 1996 01:05:34 +0000\r\n"
                             "X-Mailer: one\r\n"
                             "X-MAILER: two\r\n"
                             "\r\n"
                             "Body text.\r\n"
                             "Cc: not@example.com\r\n";

TEST(EmailMessage, AnswersItsHeaderFields) {
    BEmailMessage message(nullptr, false, 0xFFFFFFFF);
    BMemoryIO io(kMessage.data(), kMessage.size());
    ASSERT_EQ(message.SetToRFC822(&io, kMessage.size(), false), B_OK);
    EXPECT_EQ(message.InitCheck(), B_OK);
    // The value comes from the "From:" field with its encoded word decoded; the separator line,
    // which also starts with "From", must not be taken for it.
    EXPECT_STREQ(message.From(), "J\xC3\xBCrgen <j@example.com>");
    EXPECT_STREQ(message.To(), "Bob <bob@example.com>");
    EXPECT_STREQ(message.ReplyTo(), "list@example.com");
    EXPECT_STREQ(message.Subject(), "Re: Lunch");
    EXPECT_STREQ(message.Date(), "Wed, 3 Jan 1996 01:05:34 +0000");
    EXPECT_EQ(message.CC(), nullptr); // the body's "Cc:" line is no header
    // Names match in either case, and repeated fields are numbered from 0 in the order they stand
    // in the message; an index past the last one gives null.
    EXPECT_STREQ(message.HeaderField("x-mailer"), "one");
    EXPECT_STREQ(message.HeaderField("X-MAILER", 1), "two");
    EXPECT_EQ(message.HeaderField("X-Mailer", 2), nullptr);
    EXPECT_EQ(message.HeaderField("Organization"), nullptr);
    EXPECT_EQ(message.Priority(), 3);
}

TEST(EmailMessage, ReadsOnlyTheGivenLength) {
    // The cut falls right after the Reply-To line. The stream still holds the subject, so a null
    // Subject shows that the length argument, not the end of the stream, bounds the parse.
    const size_t cut = kMessage.find("Subject:");
    BEmailMessage message;
    BMemoryIO io(kMessage.data(), kMessage.size());
    ASSERT_EQ(message.SetToRFC822(&io, cut, false), B_OK);
    EXPECT_STREQ(message.ReplyTo(), "list@example.com");
    EXPECT_EQ(message.Subject(), nullptr);
}

TEST(EmailMessage, RejectsOnlyWhatItCannotRead) {
    BEmailMessage message;
    EXPECT_EQ(message.SetToRFC822(nullptr, 10, false), B_BAD_VALUE);

    ScriptedIO failing("Subject: x\r\n\r\n", B_IO_ERROR);
    // The length 14 is the whole text: 10 characters and two CR LF pairs.
    EXPECT_EQ(message.SetToRFC822(&failing, 14, false), B_IO_ERROR);
    EXPECT_EQ(message.InitCheck(), B_IO_ERROR);

    const std::string garbage = "\x01\x02 no header here\r\n\xFF\xFE\r\n:::\r\n";
    BMemoryIO io(garbage.data(), garbage.size());
    // The same object is used again after a failed read, so an earlier error must not stick.
    EXPECT_EQ(message.SetToRFC822(&io, garbage.size(), false), B_OK);
    EXPECT_EQ(message.Subject(), nullptr);

    BMemoryIO empty("", 0);
    EXPECT_EQ(message.SetToRFC822(&empty, 0, false), B_OK);
    EXPECT_EQ(message.From(), nullptr);
}

// The true argument hands the stream to the message, so it has to come from the heap and is not
// deleted here. Write leaves the position at the end of the data and nothing rewinds it, so
// finding the subject means that parsing began at the first byte.
TEST(EmailMessage, ParsesAStreamItOwns) {
    auto* data = new BMallocIO;
    data->Write(kMessage.data(), kMessage.size());
    BEmailMessage message(data, true);
    EXPECT_EQ(message.InitCheck(), B_OK);
    EXPECT_STREQ(message.Subject(), "Re: Lunch");
}

TEST(EmailMessage, Priority) {
    struct Case {
        const char* headers;
        int priority;
    };
    // The scale runs from 1, highest, to 5, lowest, with 3 when nothing usable is found. A valid
    // X-Priority beats Importance, as 4 with "high" stays 4, and Priority beats it too, as
    // "normal" with "high" stays 3.
    const Case cases[] = {
        {"", 3},
        {"X-Priority: 1 (Highest)\r\n", 1},
        {"X-Priority: 2\r\n", 2},
        {"X-Priority:  5 (Lowest)\r\n", 5},
        {"X-Priority: 9\r\nImportance: low\r\n", 5},
        {"X-Priority: high\r\n", 3},
        {"Priority: urgent\r\n", 1},
        {"Priority: Non-Urgent\r\n", 5},
        {"Priority: normal\r\nImportance: high\r\n", 3},
        {"Importance: High\r\n", 1},
        {"Importance: LOW\r\n", 5},
        {"Importance: whatever\r\n", 3},
        {"X-MSMail-Priority: High\r\n", 1},
        {"X-MSMail-Priority: Low\r\n", 5},
        {"X-Priority: 4\r\nImportance: high\r\n", 4},
    };
    for (const Case& c : cases) {
        // Each row brings its own line ends, so the single CR LF added here is the empty line that
        // closes the header, also when the row is empty.
        std::string text = std::string("Subject: x\r\n") + c.headers + "\r\nbody\r\n";
        BMemoryIO io(text.data(), text.size());
        BEmailMessage message;
        ASSERT_EQ(message.SetToRFC822(&io, text.size(), false), B_OK);
        EXPECT_EQ(message.Priority(), c.priority) << c.headers;
    }
}

} // namespace
