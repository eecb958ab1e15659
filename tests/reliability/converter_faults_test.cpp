// The converters under faults: what was saved before the fault is whole, the report names the
// cause, the exit status is not 0, and nothing half-written passes for a finished message.
#include <algorithm>
#include <csignal>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/support/status.h"
#include "tests/reliability/fault_run.h"

namespace {

using quilltest::ListAttrNames;
using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::TempDir;
using quilltest::WriteFile;
using reliabilitytest::CodeText;
using reliabilitytest::ErrorReport;
using reliabilitytest::Fault;
using reliabilitytest::RunUnder;

// A message of the mailbox, its file as spoolsplit writes it, and that file's name.
struct Message {
    std::string mbox;
    std::string file;
    std::string name;
};

Message MakeMessage(const std::string& subject, const std::string& body) {
    std::string head = "Subject: " + subject + "\nFrom: Ann <ann@example.org>\n";
    std::string crlfBody;
    for (const std::string& line : quilltest::SplitLines(body))
        crlfBody += line + "\r\n";
    return {"From ann@example.org Mon Jan  1 12:00:00 2001\n" + head + "\n" + body,
            "Subject: " + subject + "\r\nFrom: Ann <ann@example.org>\r\n\r\n" + crlfBody,
            subject + " 19700101000000 Ann"};
}

// The file is a whole e-mail file: exactly the text, typed, with its attributes.
void ExpectWhole(const std::string& path, const Message& message) {
    std::string data = ReadFile(path);
    EXPECT_EQ(data.size(), message.file.size()) << path;
    EXPECT_TRUE(data == message.file) << path;
    std::vector<std::string> attrs = ListAttrNames(path);
    for (const char* name : {"BEOS:TYPE", "MAIL:when", "MAIL:subject", "MAIL:status"})
        EXPECT_NE(std::find(attrs.begin(), attrs.end(), name), attrs.end()) << path << " " << name;
}

Fault ExecOptions(const std::vector<std::string>& options) {
    Fault fault;
    fault.execOptions = options;
    return fault;
}

quilltest::RunOptions In(const TempDir& work, int threads = 0) {
    quilltest::RunOptions options;
    options.workDir = work.path();
    if (threads > 0)
        options.env = {"SPOOLSPLIT_THREADS=" + std::to_string(threads)};
    return options;
}

// `count` messages of about `bodyBytes` each, named m0, m1, ...
std::vector<Message> LargeMessages(int count, size_t bodyBytes) {
    std::string body;
    while (body.size() < bodyBytes)
        body += std::string(76, 'q') + "\n";
    std::vector<Message> messages;
    for (int i = 0; i < count; i++)
        messages.push_back(MakeMessage("m" + std::to_string(i), body));
    return messages;
}

std::string MailboxOf(const std::vector<Message>& messages) {
    std::string mbox;
    for (const Message& m : messages)
        mbox += m.mbox;
    return mbox;
}

// The progress dots that a run printed.
size_t Dots(const std::string& out) {
    size_t working = out.find("Working");
    return working == std::string::npos
               ? 0
               : static_cast<size_t>(
                     std::count(out.begin() + static_cast<long>(working), out.end(), '.'));
}

// The visible files of `dir` are the first messages, each whole; returns how many there are.
size_t ExpectFirstMessagesWhole(const std::string& dir, const std::vector<Message>& messages) {
    size_t visible = 0;
    for (const std::string& name : ListDir(dir)) {
        if (name[0] == '.')
            continue;
        if (visible >= messages.size() || name != messages[visible].name) {
            ADD_FAILURE() << "unexpected file " << name;
            continue;
        }
        ExpectWhole(dir + "/" + name, messages[visible]);
        visible++;
    }
    return visible;
}

TEST(SpoolsplitFaults, FullFileSystemKeepsTheEarlierMessagesWhole) {
    TempDir work;
    std::vector<Message> messages = {MakeMessage("first", "one\n"), MakeMessage("second", "two\n"),
                                     MakeMessage("third", std::string(3000, 'x') + "\n"),
                                     MakeMessage("fourth", "four\n")};
    std::string mbox;
    for (const Message& m : messages)
        mbox += m.mbox;
    WriteFile(work / "in.mbox", mbox);

    // Every write past 1,000 bytes of a file fails, as on a full disk; also where files
    // cannot be made without a name, or named from /proc. The report names the file that the
    // message would have been; nothing of it is left under any name.
    for (const char* openFault : {"", "no-tmpfile", "no-proc"}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(openFault) + " threads " + std::to_string(threads));
            std::vector<std::string> options = {"--fsize", "1000"};
            if (openFault[0] != '\0')
                options.insert(options.end(), {"--open-fault", openFault});
            std::string out = work / ("out-" + std::string(openFault) + std::to_string(threads));
            RunResult run =
                RunUnder(ExecOptions(options), "spoolsplit", {"in.mbox", out}, In(work, threads));
            status_t tooLarge = status_from_errno(EFBIG);
            EXPECT_EQ(run.exitStatus, exit_status(tooLarge));
            EXPECT_EQ(run.err,
                      ErrorReport("Error while writing file \"" + messages[2].name +
                                  "\", error code " + CodeText(tooLarge) + " has occured."));
            EXPECT_EQ(run.out.find("Did"), std::string::npos);
            EXPECT_EQ(Dots(run.out), 2u);
            ASSERT_EQ(ListDir(out), (std::vector<std::string>{messages[0].name, messages[1].name}));
            ExpectWhole(out + "/" + messages[0].name, messages[0]);
            ExpectWhole(out + "/" + messages[1].name, messages[1]);
        }
    }
}

// A kill at any moment leaves every visible file whole: the messages before it, in order, and
// nothing of the one being written. Each message takes its name once it is complete, so the kill
// lands while a later one is written, and its dot is on standard output.
TEST(SpoolsplitFaults, KilledRunsLeaveOnlyWholeFiles) {
    TempDir work;
    std::vector<Message> messages = LargeMessages(6, 3 << 20);
    WriteFile(work / "in.mbox", MailboxOf(messages));
    struct Case {
        int threads;
        int signal;
        int killAt; // visible files
        const char* openFault;
    } cases[] = {
        {1, SIGKILL, 1, ""},           {1, SIGTERM, 3, ""},        {4, SIGKILL, 2, ""},
        {1, SIGKILL, 2, "no-tmpfile"}, {4, SIGTERM, 2, "no-proc"},
    };
    for (const Case& c : cases) {
        std::string name = "out-" + std::to_string(&c - cases);
        SCOPED_TRACE(name);
        std::string out = work / name;
        std::vector<std::string> options = {"--kill-when-entries", out, std::to_string(c.killAt),
                                            "--kill-signal", std::to_string(c.signal)};
        if (c.openFault[0] != '\0')
            options.insert(options.end(), {"--open-fault", c.openFault});
        RunResult run =
            RunUnder(ExecOptions(options), "spoolsplit", {"in.mbox", out}, In(work, c.threads));
        EXPECT_EQ(run.exitStatus, 99) << run.err; // killed
        size_t whole = ExpectFirstMessagesWhole(out, messages);
        EXPECT_GE(whole, static_cast<size_t>(c.killAt));
        // The kill may fall between a name and its dot, never later.
        size_t dots = Dots(run.out);
        EXPECT_TRUE(dots == whole || dots + 1 == whole) << dots << " dots, " << whole << " files";
    }
}

// With SIGXFSZ at its default, the write past the limit ends the run at once. What is left is
// what one thread leaves: the files before the large message, whole, their dots, and nothing of
// the message being written. A hidden file left behind where files have no unnamed form goes
// with the next run that needs one.
TEST(SpoolsplitFaults, FileSizeLimitWithItsSignalLeavesTheFilesBeforeIt) {
    TempDir work;
    std::vector<Message> messages = LargeMessages(5, 2000);
    messages[3] = MakeMessage("large", std::string(9000, 'x') + "\n");
    WriteFile(work / "in.mbox", MailboxOf(messages));
    for (const char* openFault : {"", "no-tmpfile", "no-proc"}) {
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(openFault) + " threads " + std::to_string(threads));
            std::vector<std::string> options = {"--fsize", "8192", "--fsize-signal"};
            if (openFault[0] != '\0')
                options.insert(options.end(), {"--open-fault", openFault});
            std::string out = work / ("out-" + std::string(openFault) + std::to_string(threads));
            RunResult run =
                RunUnder(ExecOptions(options), "spoolsplit", {"in.mbox", out}, In(work, threads));
            EXPECT_EQ(run.termSignal, SIGXFSZ) << run.err;
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(Dots(run.out), 3u);
            EXPECT_EQ(ExpectFirstMessagesWhole(out, messages), 3u);

            // The same fault without the limit: every message, and no hidden file left.
            std::vector<std::string> fault;
            if (openFault[0] != '\0')
                fault = {"--open-fault", openFault};
            RunResult again =
                RunUnder(ExecOptions(fault), "spoolsplit", {"in.mbox", out}, In(work, threads));
            EXPECT_EQ(again.exitStatus, 0) << again.err;
            std::vector<std::string> names;
            for (const Message& m : messages)
                names.push_back(m.name);
            for (int i = 0; i < 3; i++)
                names.push_back(messages[static_cast<size_t>(i)].name + " 1");
            std::sort(names.begin(), names.end());
            EXPECT_EQ(ListDir(out), names);
        }
    }
}

TEST(SpoolsplitFaults, UnwritableOutputFolders) {
    TempDir work;
    chmod(work.path().c_str(), 0755); // the other user must reach the input
    Message message = MakeMessage("only", "body\n");
    WriteFile(work / "in.mbox", message.mbox);
    mkdir((work / "locked").c_str(), 0555);
    struct Case {
        std::string dir;
        int exitStatus;
        std::string report;
    } cases[] = {
        {"locked", exit_status(status_from_errno(EACCES)),
         "Unable to create file \"" + message.name + "\" for writing a message to, error code " +
             CodeText(status_from_errno(EACCES)) + " has occured."},
        {"locked/out", EACCES,
         "Unable to make output directory \"locked/out\", error code $D/13 (Permission denied) "
         "has occured."},
        {"in.mbox/out", ENOTDIR,
         "Unable to make output directory \"in.mbox/out\", error code $14/20 (Not a directory) "
         "has occured."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        RunResult run =
            RunUnder(ExecOptions({"--nobody"}), "spoolsplit", {"in.mbox", c.dir}, In(work));
        EXPECT_EQ(run.exitStatus, c.exitStatus);
        EXPECT_EQ(run.err, ErrorReport(c.report));
        EXPECT_EQ(ListDir(work / "locked"), std::vector<std::string>{});
    }
    EXPECT_EQ(ReadFile(work / "in.mbox"), message.mbox);
}

TEST(SpoolsplitFaults, InputThatStopsBeingReadable) {
    TempDir work;
    Message first = MakeMessage("first", "one\n");
    Message second = MakeMessage("second", "two\nthree\n");
    WriteFile(work / "in.mbox", first.mbox + second.mbox);

    // The read fails in the middle of the second message.
    Fault fault;
    fault.failReadPath = work / "in.mbox";
    fault.failReadAfter = static_cast<long>(first.mbox.size() + second.mbox.size() / 2);
    RunResult run = RunUnder(fault, "spoolsplit", {"in.mbox", "out"}, In(work));
    EXPECT_EQ(run.exitStatus, EIO);
    EXPECT_EQ(run.err, ErrorReport("Error while reading from \"in.mbox\", error code $5/5 "
                                   "(Input/output error) has occured."));
    EXPECT_EQ(run.out.find("Did"), std::string::npos);
    ASSERT_EQ(ListDir(work / "out"), std::vector<std::string>{first.name});
    ExpectWhole(work / ("out/" + first.name), first);
}

TEST(SpooljoinFaults, FileUnreadableInTheMiddleOfTheFolder) {
    TempDir work;
    std::string dir = work / "in";
    mkdir(dir.c_str(), 0755);
    const std::string separator = "From x Mon Jan  1 12:00:00 2001\n";
    for (const char* name : {"a", "b", "c", "d"})
        WriteFile(dir + "/" + name,
                  separator + "Subject: " + name + "\n\nline one of " + name + "\nline two\n");

    // Reading "c" fails after its first line: whatever the listing order, what came before it
    // is on standard output whole, and nothing of "c" is.
    Fault fault;
    fault.failReadPath = dir + "/c";
    fault.failReadAfter = static_cast<long>(separator.size() + 5);
    RunResult run = RunUnder(fault, "spooljoin", {dir});
    EXPECT_EQ(run.exitStatus, EIO);

    std::string expectedOut;
    std::vector<std::string> err = quilltest::SplitLines(run.err);
    size_t line = 0;
    for (; line < err.size() && err[line] != "Now processing: \"" + dir + "/c\""; line++) {
        std::string name = err[line].substr(("Now processing: \"" + dir + "/").size());
        name.pop_back();
        expectedOut +=
            separator + "Subject: " + name + "\n\nline one of " + name + "\nline two\n\n\n";
    }
    EXPECT_EQ(run.out, expectedOut);
    EXPECT_EQ(std::vector<std::string>(err.begin() + static_cast<long>(line), err.end()),
              (std::vector<std::string>{
                  "Now processing: \"" + dir + "/c\"", "Error Message:",
                  "Error while reading from \"" + dir +
                      "/c\", error code $5/5 (Input/output error) has occured.",
                  "Error Message:",
                  "Stopping early because an error occured, error code $5/5 (Input/output "
                  "error) has occured."}));
    EXPECT_EQ(run.out.find("Subject: c"), std::string::npos);
}

TEST(SpooljoinFaults, EntriesThatAreNoRegularFilesAreRefusedWithoutWaiting) {
    TempDir work;
    const std::string message = "From x Mon Jan  1 12:00:00 2001\nSubject: real\n\ntext\n";
    WriteFile(work / "real", message);
    mkfifo((work / "fifo").c_str(), 0600);
    struct Case {
        const char* what;
        std::string target; // what the entry "entry" is a symbolic link to; empty: a FIFO
        bool refused;
    } cases[] = {
        {"a FIFO", "", true},
        {"a link to a FIFO", work / "fifo", true},
        // A device that ends at once: where it were read, that shows as output, not as memory
        // that grows without end as /dev/zero's would.
        {"a link to /dev/null", "/dev/null", true},
        {"a link to a regular file", work / "real", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string dir = work / (std::string("in-") + std::to_string(&c - cases));
        mkdir(dir.c_str(), 0755);
        std::string entry = dir + "/entry";
        if (c.target.empty())
            ASSERT_EQ(mkfifo(entry.c_str(), 0600), 0);
        else
            ASSERT_EQ(symlink(c.target.c_str(), entry.c_str()), 0);
        // A FIFO opened to be read waits for a writer for ever; the run's own time limit ends
        // such a wait, and then no report and no status of the refusal are there.
        RunResult run = RunUnder({}, "spooljoin", {dir});
        if (!c.refused) {
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(run.out, message + "\n\n");
            continue;
        }
        EXPECT_EQ(run.exitStatus, EINVAL) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(quilltest::Contains(run.err, ErrorReport("Error while reading from \"" + entry +
                                                             "\", error code " + CodeText(EINVAL) +
                                                             " has occured.")))
            << run.err;
    }
}

// An entry that the listing gave as a regular file and that is a symbolic link by the time it is
// opened is taken as any link is: followed to a regular file, refused without waiting where it
// leads to a FIFO or a device.
TEST(SpooljoinFaults, EntryThatBecomesALinkBeforeItIsOpened) {
    TempDir work;
    const std::string message = "From x Mon Jan  1 12:00:00 2001\nSubject: real\n\ntext\n";
    WriteFile(work / "real", message);
    mkfifo((work / "fifo").c_str(), 0600);
    struct Case {
        std::string target;
        bool refused;
    } cases[] = {{work / "real", false}, {work / "fifo", true}, {"/dev/null", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        std::string dir = work / ("in-" + std::to_string(&c - cases));
        mkdir(dir.c_str(), 0755);
        WriteFile(dir + "/entry", "From y Mon Jan  1 12:00:00 2001\nSubject: listed\n\nold\n");
        RunResult run = RunUnder(ExecOptions({"--open-fault", "link-on-open entry " + c.target}),
                                 "spooljoin", {dir});
        struct stat st;
        ASSERT_EQ(lstat((dir + "/entry").c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)); // the fault took place
        if (!c.refused) {
            EXPECT_EQ(run.exitStatus, 0) << run.err;
            EXPECT_EQ(run.out, message + "\n\n");
            continue;
        }
        EXPECT_EQ(run.exitStatus, EINVAL) << run.err;
        EXPECT_EQ(run.out, "");
        EXPECT_TRUE(quilltest::Contains(run.err, ErrorReport("Error while reading from \"" + dir +
                                                             "/entry\", error code " +
                                                             CodeText(EINVAL) + " has occured.")))
            << run.err;
    }
}

} // namespace
