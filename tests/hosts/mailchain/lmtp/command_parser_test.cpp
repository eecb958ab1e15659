// Command lines of LMTP clients: each verb, addresses, parameters, and the errors.
#include <gtest/gtest.h>

#include "hosts/mailchain/lmtp/command_parser.h"

namespace {

using lmtp::Verb;

TEST(LmtpCommandParser, CommandsAndTheirArguments) {
    struct Case {
        std::string line;
        Verb verb;
        std::string argument;
        // Names are expected in upper case and values as sent, so "body=8BITMIME" becomes
        // "BODY=8BITMIME ". The space after each pair comes from the loop that joins them below.
        std::string parameters; // "NAME=value " each
    } cases[] = {
        {"LHLO client.example", Verb::kLhlo, "client.example", ""},
        {"lhlo [127.0.0.1]", Verb::kLhlo, "[127.0.0.1]", ""},
        {"EHLO x", Verb::kHelo, "x", ""},
        {"MAIL FROM:<a@b.example>", Verb::kMail, "a@b.example", ""},
        {"mail from:<>", Verb::kMail, "", ""},
        {"MAIL FROM: <a@b.example> SIZE=120 body=8BITMIME", Verb::kMail, "a@b.example",
         "SIZE=120 BODY=8BITMIME "},
        {"MAIL FROM:<@relay.example,@r2.example:a@b.example>", Verb::kMail, "a@b.example", ""},
        {"RCPT TO:<\"odd name\\\"\"@b.example>", Verb::kRcpt, "\"odd name\\\"\"@b.example", ""},
        {"RCPT TO:<Marta+lists@Example.ORG>", Verb::kRcpt, "Marta+lists@Example.ORG", ""},
        {"RCPT TO:<postmaster>", Verb::kRcpt, "postmaster", ""},
        {"RCPT TO:<a@[192.0.2.1]>", Verb::kRcpt, "a@[192.0.2.1]", ""},
        {"DATA", Verb::kData, "", ""},
        {"RSET", Verb::kRset, "", ""},
        {"NOOP anything", Verb::kNoop, "anything", ""},
        {"QUIT", Verb::kQuit, "", ""},
        {"VRFY marta", Verb::kVrfy, "marta", ""},
        {"HELP", Verb::kHelp, "", ""},
        {"EXPN list", Verb::kExpn, "list", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A new command for each line, so that nothing parsed from the line before can make a case
        // pass.
        lmtp::Command command;
        lmtp::Reply error;
        ASSERT_TRUE(lmtp::ParseCommand(c.line, &command, &error)) << error.text;
        EXPECT_EQ(command.verb, c.verb);
        EXPECT_EQ(command.argument, c.argument);
        std::string parameters;
        for (const auto& [name, value] : command.parameters)
            parameters += name + "=" + value + " ";
        EXPECT_EQ(parameters, c.parameters);
    }
}

TEST(LmtpCommandParser, ChunkSizes) {
    lmtp::Command command;
    lmtp::Reply error;
    ASSERT_TRUE(lmtp::ParseCommand("BDAT 4096", &command, &error));
    EXPECT_EQ(command.chunkSize, 4096u);
    EXPECT_FALSE(command.lastChunk);
    // The same command object is parsed into again, so both fields must be overwritten. A size of
    // 0 is valid here, together with the closing keyword in either case.
    ASSERT_TRUE(lmtp::ParseCommand("bdat 0 last", &command, &error));
    EXPECT_EQ(command.chunkSize, 0u);
    EXPECT_TRUE(command.lastChunk);
}

TEST(LmtpCommandParser, BadLinesGetTheirReplies) {
    struct Case {
        // A std::string rather than a C string because one line holds a NUL: without its explicit
        // length of 6 it would end at "NOOP ", which is no error.
        std::string line;
        int code;
        std::string status;
    } cases[] = {
        {"", 500, "5.5.2"},
        {"FROB", 500, "5.5.2"},
        {std::string("NOOP \0", 6), 500, "5.5.2"},
        {"LHLO", 501, "5.5.4"},
        {"LHLO two words", 501, "5.5.4"},
        {"MAIL TO:<a@b.example>", 501, "5.5.4"},
        {"MAIL FROM:a@b.example", 501, "5.5.4"},
        {"MAIL FROM:<a@b.example", 501, "5.5.4"},
        {"MAIL FROM:<a@b.example>SIZE=1", 501, "5.5.4"},
        {"MAIL FROM:<a@b.example> SIZE=", 501, "5.5.4"},
        {"MAIL FROM:<a@b.example> =1", 501, "5.5.4"},
        {"MAIL FROM:<a b@c.example>", 501, "5.1.3"},
        {"MAIL FROM:<@relay.example>", 501, "5.1.3"},
        {"RCPT TO:<>", 501, "5.1.3"},
        {"RCPT TO:<nodomain>", 501, "5.1.3"},
        {"RCPT TO:<a@-b.example>", 501, "5.1.3"},
        {"RCPT TO:<a@b..example>", 501, "5.1.3"},
        {"RCPT TO:<a@b_c.example>", 501, "5.1.3"},
        {"RCPT TO:<\"open@b.example>", 501, "5.5.4"},
        {"RCPT TO:<caf\xc3\xa9@b.example>", 501, "5.1.3"},
        {"DATA now", 501, "5.5.4"},
        {"BDAT", 501, "5.5.4"},
        {"BDAT -1", 501, "5.5.4"},
        {"BDAT 10 LATER", 501, "5.5.4"},
        {"BDAT 99999999999999999999", 501, "5.5.4"},
    };
    for (const Case& c : cases) {
        // Printed with escapes, so that the NUL and the bytes outside ASCII can be read in a
        // failure message.
        SCOPED_TRACE(testing::PrintToString(c.line));
        lmtp::Command command;
        lmtp::Reply error;
        EXPECT_FALSE(lmtp::ParseCommand(c.line, &command, &error));
        EXPECT_EQ(error.code, c.code);
        EXPECT_EQ(error.status, c.status);
        EXPECT_FALSE(error.text.empty());
    }
}

TEST(LmtpReply, FormattedOnOneLine) {
    EXPECT_EQ(lmtp::FormatReply({250, "2.1.5", "ok"}), "250 2.1.5 ok\r\n");
    // An empty status is left out together with its space.
    EXPECT_EQ(lmtp::FormatReply({354, "", "go"}), "354 go\r\n");
    // Each control character becomes one space, so CR LF gives two and the reply cannot break into
    // a second line.
    EXPECT_EQ(lmtp::FormatReply({451, "4.3.0", "a\r\nb\x01"}), "451 4.3.0 a  b \r\n");
    // A hyphen after the code announces another line, and the last line has a space there instead.
    EXPECT_EQ(lmtp::FormatReplyLines(250, {"host", "PIPELINING", "SIZE 5"}),
              "250-host\r\n250-PIPELINING\r\n250 SIZE 5\r\n");
}

} // namespace
