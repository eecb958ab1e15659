// Split, join and split again over generated mailboxes: the second split gives the same
// messages as the first (same count, same texts, same attributes), and the first keeps every
// message of the mailbox.
#include <algorithm>
#include <random>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/common/testing.h"

namespace {

using quilltest::ListAttrNames;
using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::TempDir;

class MailboxGenerator {
  public:
    explicit MailboxGenerator(unsigned seed) : fRandom(seed) {}

    // A mailbox of several messages; `count` is how many separator lines it holds.
    std::string Mailbox(int* count) {
        std::string mbox;
        int messages = Between(1, 12);
        *count = 0;
        for (int i = 0; i < messages; i++)
            mbox += Message(count);
        return mbox;
    }

  private:
    int Between(int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(fRandom);
    }
    bool Chance(int percent) { return Between(1, 100) <= percent; }

    std::string Separator() {
        static const char* const kDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
        static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
        char line[128];
        snprintf(line, sizeof line, "From %s %s %s %2d %02d:%02d:%02d %s%d%s",
                 Chance(50) ? "ann@example.org" : "MAILER-DAEMON", kDays[Between(0, 6)],
                 kMonths[Between(0, 11)], Between(1, 28), Between(0, 23), Between(0, 59),
                 Between(0, 59), Chance(30) ? "UTC " : "", Between(1990, 2030),
                 Chance(30) ? " +0100" : "");
        return line;
    }

    // Printable text with, now and then, 8-bit bytes, tabs and carriage returns inside.
    std::string Text(int length) {
        static const char kPlain[] =
            "abcdefghij klmnopqrstuvwxyz ABCXYZ 0123456789 .,;:!?-_@<>()\"'";
        std::string text;
        for (int i = 0; i < length; i++) {
            int pick = Between(1, 100);
            if (pick <= 4)
                text += static_cast<char>(Between(0x80, 0xFF));
            else if (pick == 5)
                text += '\t';
            else if (pick == 6)
                text += '\r';
            else
                text += kPlain[Between(0, sizeof kPlain - 2)];
        }
        return text;
    }

    std::string HeaderBlock() {
        static const char* const kNames[] = {"Subject",    "From",     "To",
                                             "Cc",         "Reply-To", "X-Priority",
                                             "Importance", "X-Mailer", "Message-ID"};
        std::string block;
        for (const char* name : kNames) {
            if (!Chance(60))
                continue;
            block += std::string(name) + ": ";
            if (std::string(name) == "X-Priority")
                block += std::to_string(Between(1, 5));
            else if (Chance(15))
                block += "=?UTF-8?B?w6lsw6h2ZQ==?= " + Text(Between(0, 20));
            else
                block += Text(Between(0, 60));
            if (Chance(20))
                block += "\n\t" + Text(Between(1, 30)); // folded
            block += "\n";
        }
        if (Chance(70)) {
            char date[64];
            snprintf(date, sizeof date, "Date: Tue, %d Mar %d %02d:%02d:%02d %+05d\n",
                     Between(1, 28), Between(1995, 2030), Between(0, 23), Between(0, 59),
                     Between(0, 59), Between(-12, 12) * 100);
            block += date;
        }
        return block;
    }

    std::string Message(int* count) {
        std::string message = Separator() + "\n";
        (*count)++;
        if (Chance(20))
            message += "\n"; // blank lines after the separator are dropped
        message += HeaderBlock() + "\n";
        int lines = Between(0, 15);
        for (int i = 0; i < lines; i++) {
            int kind = Between(1, 100);
            if (kind <= 10)
                message += "From " + Text(Between(0, 40)); // no valid separator
            else if (kind <= 20)
                message += ">From " + Separator().substr(5);
            else if (kind <= 22) // up to beyond two read buffers of 102,399 bytes
                message += std::string(static_cast<size_t>(Between(1000, 250000)), 'L');
            else if (kind <= 24) {
                message += Separator() + "\n" + HeaderBlock(); // an unquoted separator splits
                (*count)++;
            } else if (kind <= 30)
                message += "";
            else
                message += Text(Between(0, 100));
            message += Chance(10) ? "\r\n" : "\n";
        }
        if (Chance(30))
            message += "\n\n";
        return message;
    }

    std::mt19937 fRandom;
};

RunResult Program(const TempDir& work, const std::vector<std::string>& argv) {
    quilltest::RunOptions options;
    options.workDir = work.path();
    options.env = {"TZ=UTC"};
    return quilltest::Run(argv, options);
}

// Each file of the folder as its name, its text and its attributes, sorted.
std::vector<std::string> Messages(const std::string& dir) {
    std::vector<std::string> messages;
    for (const std::string& name : ListDir(dir)) {
        std::string path = dir + "/" + name;
        std::string entry = ReadFile(path);
        for (const std::string& attr : ListAttrNames(path)) {
            std::string value;
            quilltest::ReadRawAttr(path, attr, &value);
            entry += "\n[" + attr + "=" + value + "]";
        }
        messages.push_back(entry);
    }
    std::sort(messages.begin(), messages.end());
    return messages;
}

class RoundTrip : public ::testing::TestWithParam<unsigned> {};

TEST_P(RoundTrip, SplitJoinSplitGivesTheSameMessages) {
    TempDir work;
    MailboxGenerator generator(GetParam());
    int count = 0;
    quilltest::WriteFile(work / "in.mbox", generator.Mailbox(&count));

    RunResult first = Program(work, {quilltest::BinPath("spoolsplit"), "in.mbox", "first"});
    ASSERT_EQ(first.exitStatus, 0) << first.err;
    RunResult join = Program(work, {quilltest::BinPath("spooljoin"), "first"});
    ASSERT_EQ(join.exitStatus, 0) << join.err;
    quilltest::WriteFile(work / "joined.mbox", join.out);
    RunResult second = Program(work, {quilltest::BinPath("spoolsplit"), "joined.mbox", "second"});
    ASSERT_EQ(second.exitStatus, 0) << second.err;

    EXPECT_EQ(ListDir(work / "first").size(), static_cast<size_t>(count));
    EXPECT_EQ(ListDir(work / "second"), ListDir(work / "first"));
    EXPECT_EQ(Messages(work / "second"), Messages(work / "first"));
}

INSTANTIATE_TEST_SUITE_P(Seeds, RoundTrip, ::testing::Values(1u, 2u, 3u, 5u, 8u, 13u, 21u, 34u));

// A line longer than the 102,399-byte read buffer arrives in pieces; the split breaks it after
// every 102,399 bytes, and the join must not take the line end that follows such a piece for an
// empty line.
TEST(RoundTripLongLines, LineOverTheBufferGainsNoEmptyLines) {
    TempDir work;
    const std::string line(150000, 'L');
    quilltest::WriteFile(work / "in.mbox",
                         "From a Mon Jan  1 12:00:00 2001\nSubject: long\n\n" + line + "\nend\n");
    ASSERT_EQ(Program(work, {quilltest::BinPath("spoolsplit"), "in.mbox", "first"}).exitStatus, 0);
    RunResult join = Program(work, {quilltest::BinPath("spooljoin"), "first"});
    ASSERT_EQ(join.exitStatus, 0) << join.err;
    quilltest::WriteFile(work / "joined.mbox", join.out);
    ASSERT_EQ(Program(work, {quilltest::BinPath("spoolsplit"), "joined.mbox", "second"}).exitStatus,
              0);

    const std::string name = "long 19700101000000 ";
    EXPECT_EQ(ReadFile(work / ("first/" + name)), "Subject: long\r\n\r\n" + line.substr(0, 102399) +
                                                      "\r\n" + line.substr(102399) + "\r\nend\r\n");
    EXPECT_EQ(ReadFile(work / ("second/" + name)), ReadFile(work / ("first/" + name)));
}

} // namespace
