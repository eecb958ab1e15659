// The benchmark tools must measure what they claim: the generator is deterministic and its
// messages split where the recogniser says, and the floors write what the converters write.
#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/mailbox_generator.h"
#include "converters/mailbox_common.h"
#include "tests/common/testing.h"

using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::SplitLines;
using quilltest::TempDir;

namespace {

std::string Generate(const quillbench::GeneratorOptions& options, int messages) {
    quillbench::MailboxGenerator generator(options);
    std::string mailbox;
    for (int i = 0; i < messages; i++)
        generator.AppendMessage(&mailbox);
    return mailbox;
}

// The values of one header field in every message, in order.
std::vector<std::string> FieldValues(const std::string& mailbox, const std::string& field) {
    std::vector<std::string> values;
    for (const std::string& line : SplitLines(mailbox)) {
        if (line.rfind(field, 0) == 0)
            values.push_back(line.substr(field.size()));
    }
    return values;
}

// The contents of the files of a folder, sorted: the data without the names.
std::vector<std::string> Contents(const std::string& dir) {
    std::vector<std::string> contents;
    for (const std::string& name : ListDir(dir))
        contents.push_back(ReadFile(dir + "/" + name));
    std::sort(contents.begin(), contents.end());
    return contents;
}

TEST(MailboxGenerator, SameSeedSameBytesAndEveryMessageSplitsAtItsSeparator) {
    quillbench::GeneratorOptions options;
    options.seed = 7;
    std::string mailbox = Generate(options, 300);
    EXPECT_EQ(Generate(options, 300), mailbox);
    options.seed = 8;
    EXPECT_NE(Generate(options, 300), mailbox);

    // Body lines that begin with "From " must fail the grammar, or the counts would be wrong.
    FILE* sink = fopen("/dev/null", "w");
    ASSERT_NE(sink, nullptr);
    SetDiagnosticStream(sink);
    int separators = 0;
    int fromLines = 0;
    for (std::string& line : SplitLines(mailbox)) {
        fromLines += line.rfind("From ", 0) == 0;
        separators += IsStartOfMailMessage(line.data());
    }
    SetDiagnosticStream(stdout);
    fclose(sink);
    EXPECT_EQ(separators, 300);
    EXPECT_GT(fromLines, separators); // some unquoted "From " body lines are there
}

TEST(MailboxGenerator, AdversarialMessagesShareSubjectDateAndSender) {
    quillbench::GeneratorOptions options;
    options.adversarial = true;
    std::string mailbox = Generate(options, 50);
    for (const char* field : {"Subject: ", "Date: ", "From: "}) {
        std::vector<std::string> values = FieldValues(mailbox, field);
        ASSERT_FALSE(values.empty()) << field;
        EXPECT_EQ(std::count(values.begin(), values.end(), values.front()),
                  static_cast<long>(values.size()))
            << field;
    }
}

TEST(Floors, WriteTheDataTheConvertersWrite) {
    TempDir work;
    quillbench::GeneratorOptions options;
    options.seed = 3;
    quilltest::WriteFile(work / "in.mbox", Generate(options, 200));

    quilltest::RunOptions env;
    env.env = {"TZ=UTC"};
    RunResult split =
        quilltest::Run({quilltest::BinPath("spoolsplit"), work / "in.mbox", work / "split"}, env);
    ASSERT_EQ(split.exitStatus, 0) << split.err;
    RunResult floor =
        quilltest::Run({quilltest::BinPath("split_floor"), work / "in.mbox", work / "floor"}, env);
    ASSERT_EQ(floor.exitStatus, 0) << floor.err;
    EXPECT_EQ(ListDir(work / "floor").size(), 200u);
    EXPECT_EQ(Contents(work / "floor"), Contents(work / "split"));

    // Joined again, both give the same mailbox but for the dates of generated separators.
    RunResult join = quilltest::Run({quilltest::BinPath("spooljoin"), work / "split"}, env);
    ASSERT_EQ(join.exitStatus, 0) << join.err;
    RunResult joinFloor = quilltest::Run({quilltest::BinPath("join_floor"), work / "split"}, env);
    ASSERT_EQ(joinFloor.exitStatus, 0) << joinFloor.err;
    std::vector<std::string> joined = SplitLines(join.out);
    std::vector<std::string> floorJoined = SplitLines(joinFloor.out);
    ASSERT_EQ(joined.size(), floorJoined.size());
    for (size_t i = 0; i < joined.size(); i++) {
        if (joined[i].rfind("From unknown@placeholder.invalid ", 0) == 0)
            EXPECT_EQ(floorJoined[i].substr(0, 33), joined[i].substr(0, 33));
        else
            EXPECT_EQ(floorJoined[i], joined[i]) << "line " << i;
    }
}

} // namespace
