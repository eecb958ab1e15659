// Split, join and split again over generated mailboxes: the second split gives the same
// messages as the first (same count, same texts, same attributes), and the first keeps every
// message of the mailbox.
#include <algorithm>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "bench/mailbox_generator.h"
#include "tests/common/testing.h"

namespace {

using quilltest::ListAttrNames;
using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::TempDir;

// A rough mailbox of one to twelve messages; `count` is how many messages a splitter finds in it.
std::string RoughMailbox(unsigned seed, int* count) {
    quillbench::GeneratorOptions options;
    options.seed = seed;
    options.rough = true;
    quillbench::MailboxGenerator generator(options);
    std::string mbox;
    uint32_t messages = quillbench::Random(seed).Between(1, 12);
    *count = 0;
    for (uint32_t i = 0; i < messages; i++)
        *count += static_cast<int>(generator.AppendMessage(&mbox));
    return mbox;
}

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
    int count = 0;
    quilltest::WriteFile(work / "in.mbox", RoughMailbox(GetParam(), &count));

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
