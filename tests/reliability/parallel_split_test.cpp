// The splitter with several writing threads against the one-threaded splitter on the same
// generated mailboxes: the same file names, contents and attributes, the same standard output
// and standard error, the same exit status, also where a write or a read fails in the middle.
#include <algorithm>
#include <csignal>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "bench/mailbox_generator.h"
#include "tests/reliability/fault_run.h"

namespace {

using quilltest::ListAttrNames;
using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::TempDir;
using reliabilitytest::Fault;
using reliabilitytest::RunUnder;

// Everything that a run leaves: its streams (the work folder's path replaced by "WORK"), its
// status and every output file with its data and attributes.
struct Outcome {
    int exitStatus = 0;
    int termSignal = 0;
    std::string out;
    std::string err;
    std::vector<std::string> files; // name, data, then each attribute's name and raw value
};

std::string Anonymous(std::string text, const std::string& work) {
    for (size_t at = text.find(work); at != std::string::npos; at = text.find(work, at))
        text.replace(at, work.size(), "WORK");
    return text;
}

Outcome SplitWith(const std::string& threads, const std::string& mailbox, Fault fault) {
    TempDir work;
    quilltest::WriteFile(work / "in.mbox", mailbox);
    if (!fault.failReadPath.empty())
        fault.failReadPath = work / "in.mbox";
    quilltest::RunOptions options;
    options.workDir = work.path();
    options.env = {"SPOOLSPLIT_THREADS=" + threads};
    RunResult run = RunUnder(fault, "spoolsplit", {"in.mbox", "out"}, options);

    Outcome outcome{run.exitStatus,
                    run.termSignal,
                    Anonymous(run.out, work.path()),
                    Anonymous(run.err, work.path()),
                    {}};
    for (const std::string& name : ListDir(work / "out")) {
        std::string path = work / ("out/" + name);
        std::string file = name + "\n" + ReadFile(path);
        for (const std::string& attr : ListAttrNames(path)) {
            std::string value;
            quilltest::ReadRawAttr(path, attr, &value);
            file += "\n" + attr + "=" + value;
        }
        outcome.files.push_back(file);
    }
    return outcome;
}

// `count` generated messages; every seventh is followed by a line that starts like a separator
// and is none ("False alarm"), every fiftieth carries a To list beyond the attribute space of
// one file on ext4 (a warning on standard error).
std::string Mailbox(unsigned count, bool adversarial, unsigned seed) {
    quillbench::GeneratorOptions options;
    options.seed = seed;
    options.adversarial = adversarial;
    quillbench::MailboxGenerator generator(options);
    std::string mailbox;
    std::string longTo = "To: ";
    for (int i = 0; i < 400; i++)
        longTo += (i ? ", " : "") + std::string("reader") + std::to_string(i) + "@example.org";
    for (unsigned i = 0; i < count; i++) {
        std::string message;
        generator.AppendMessage(&message);
        if (i % 50 == 3)
            message.insert(message.find('\n') + 1, longTo + "\n");
        mailbox += message;
        if (i % 7 == 0)
            mailbox += "From the desk of message " + std::to_string(i) + " Mon Foo 1\n";
    }
    return mailbox;
}

size_t LargestMessage(const std::string& mailbox) {
    size_t largest = 0;
    for (size_t start = 0; start < mailbox.size();) {
        size_t next = mailbox.find("\nFrom ", start);
        size_t end = next == std::string::npos ? mailbox.size() : next + 1;
        largest = std::max(largest, end - start);
        start = end;
    }
    return largest;
}

TEST(ParallelSplit, GivesWhatTheOneThreadedSplitterGives) {
    std::string plain = Mailbox(240, false, 7);
    std::string colliding = Mailbox(240, true, 8);

    // A write failure in the middle: one message larger than a file may grow, while every
    // other one (CR LF at most doubling it) fits.
    std::string tooLarge = Mailbox(240, false, 9);
    size_t limit = 2 * LargestMessage(tooLarge) + 4096;
    size_t middle = tooLarge.find("\nFrom ", tooLarge.size() / 2) + 1;
    tooLarge.insert(middle, "From big@example.org Mon Jan  1 12:00:00 2001\nSubject: big\n\n" +
                                std::string(limit + 1000, 'x') + "\n");
    Fault fullFile;
    fullFile.execOptions = {"--fsize", std::to_string(limit)};
    // The same limit with SIGXFSZ at its default: that write ends the run.
    Fault fileLimit;
    fileLimit.execOptions = {"--fsize", std::to_string(limit), "--fsize-signal"};

    // A read failure in the middle.
    Fault failingRead;
    failingRead.failReadPath = "in.mbox"; // made absolute per run
    failingRead.failReadAfter = static_cast<long>(plain.size() / 2);

    struct Case {
        const char* name;
        const std::string& mailbox;
        Fault fault;
        int exitStatus;  // -1: ended by SIGXFSZ
        const char* err; // what standard error holds
    } cases[] = {
        {"plain", plain, {}, 0, "warning: attribute \"MAIL:to\""},
        {"colliding names", colliding, {}, 0, "warning: attribute \"MAIL:to\""},
        {"write failure", tooLarge, fullFile, 27, "Error while writing file"}, // EFBIG
        {"file size signal", tooLarge, fileLimit, -1, "warning: attribute \"MAIL:to\""},
        {"read failure", plain, failingRead, 5, "Error while reading from"}, // EIO
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome one = SplitWith("1", c.mailbox, c.fault);
        Outcome many = SplitWith("6", c.mailbox, c.fault);
        EXPECT_EQ(one.exitStatus, c.exitStatus) << one.err;
        EXPECT_EQ(one.termSignal, c.exitStatus < 0 ? SIGXFSZ : 0);
        EXPECT_NE(one.err.find(c.err), std::string::npos) << one.err;
        EXPECT_GT(one.files.size(), 60u);
        EXPECT_NE(one.out.find("False alarm"), std::string::npos);
        // Nothing of the message that could not be written is under any name.
        for (const std::string& file : one.files)
            EXPECT_EQ(file.find("\nSubject: big\r\n"), std::string::npos);
        EXPECT_EQ(many.exitStatus, one.exitStatus);
        EXPECT_EQ(many.termSignal, one.termSignal);
        EXPECT_EQ(many.out, one.out);
        EXPECT_EQ(many.err, one.err);
        EXPECT_EQ(many.files.size(), one.files.size());
        EXPECT_TRUE(many.files == one.files);
    }
}

// Where the file system makes no file without a name, or /proc cannot name one, every message
// goes through a hidden file of its own instead: the same files, output and status, and no
// hidden file left. Values of SPOOLSPLIT_THREADS that are no thread count give the default.
TEST(ParallelSplit, FallbacksAndThreadSettingsGiveTheSameRun) {
    std::string mailbox = Mailbox(120, true, 11);
    Outcome expected = SplitWith("1", mailbox, {});
    ASSERT_EQ(expected.exitStatus, 0) << expected.err;
    ASSERT_GT(expected.files.size(), 100u);
    struct Case {
        const char* threads;
        const char* openFault; // empty: none
    } cases[] = {
        {"1", "no-tmpfile"}, {"6", "no-tmpfile"},
        {"1", "no-proc"},    {"6", "no-proc"},
        {"0", ""},           {"-3", ""},
        {"257", ""},         {"99999999999999999999", ""},
        {"4x", ""},          {"", ""},
        {" 4", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("threads \"") + c.threads + "\" " + c.openFault);
        Fault fault;
        if (c.openFault[0] != '\0')
            fault.execOptions = {"--open-fault", c.openFault};
        Outcome run = SplitWith(c.threads, mailbox, fault);
        EXPECT_EQ(run.exitStatus, expected.exitStatus) << run.err;
        EXPECT_EQ(run.out, expected.out);
        EXPECT_EQ(run.err, expected.err);
        EXPECT_TRUE(run.files == expected.files);
    }
}

} // namespace
