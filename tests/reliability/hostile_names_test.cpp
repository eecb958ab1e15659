// File names made from message content (subjects and senders) stay inside the output folder,
// are names the file system takes, and lose nothing of the text they came from.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"

namespace {

using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::TempDir;

struct Hostile {
    std::string subject; // as the header carries it
    std::string from;
};

const std::string kLongLatin = "x" + [] {
    std::string s;
    for (int i = 0; i < 200; i++)
        s += "\xC3\xA9"; // é: byte 240 of the name falls inside one
    return s;
}();

const std::vector<Hostile> kHostile = {
    {"../../../etc/passwd", "Evil/Name <e@example.org>"},
    {"/absolute/path", "\"..\" <dots@example.org>"},
    {"..", "../.. <up@example.org>"},
    {".", "Plain <p@example.org>"},
    {"bell\a esc\x1b[31m del\x7f tab\there", "Ctl\x01 <c@example.org>"},
    {"=?UTF-8?Q?=2E=2E=2F=2E=2E=2Fescape?=", "=?UTF-8?Q?a=2Fb=00c?= <q@example.org>"},
    {"=?UTF-8?Q?nul=00byte_nl=0Aline_cr=0Dx?=", "Plain <p@example.org>"},
    {kLongLatin, "Plain <p@example.org>"},
    {kLongLatin, "Plain <p@example.org>"}, // the same long name twice: the number still fits
    {"short", std::string(300, 'n') + " <long@example.org>"},
};

std::string Mailbox() {
    std::string mbox;
    for (const Hostile& h : kHostile)
        mbox += "From a Mon Jan  1 12:00:00 2001\nSubject: " + h.subject + "\nFrom: " + h.from +
                "\n\nbody\n";
    return mbox;
}

// Every entry of `dir` is a regular file whose name the file system took as a name of its own
// (no slash, at most 255 bytes), and nothing appeared beside `dir` in `parent`.
void ExpectContained(const std::string& parent, const std::string& dir,
                     const std::vector<std::string>& parentEntries, size_t count) {
    EXPECT_EQ(ListDir(parent), parentEntries);
    std::vector<std::string> names = ListDir(dir);
    EXPECT_EQ(names.size(), count);
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(name.find('/'), std::string::npos);
        EXPECT_LE(name.size(), 255u);
        EXPECT_NE(name, ".");
        EXPECT_NE(name, "..");
        struct stat st;
        ASSERT_EQ(lstat((dir + "/" + name).c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
    }
}

TEST(HostileNames, SpoolsplitKeepsEveryFileInsideTheOutputFolder) {
    TempDir work;
    quilltest::WriteFile(work / "in.mbox", Mailbox());
    quilltest::RunOptions options;
    options.workDir = work.path();
    options.env = {"TZ=UTC"};
    RunResult run = quilltest::Run({quilltest::BinPath("spoolsplit"), "in.mbox", "out"}, options);
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    ExpectContained(work.path(), work / "out", {"in.mbox", "out"}, kHostile.size());

    // A name cut at 240 bytes keeps the whole subject in the attribute, and the numbered
    // second one still fits.
    std::vector<std::string> longNames;
    for (const std::string& name : ListDir(work / "out"))
        if (name.rfind("x\xC3\xA9", 0) == 0)
            longNames.push_back(name);
    ASSERT_EQ(longNames.size(), 2u);
    EXPECT_EQ(longNames[0].size(), 240u);
    EXPECT_EQ(longNames[1], longNames[0] + " 1");
    EXPECT_EQ(kLongLatin.compare(0, 240, longNames[0]), 0);
    std::string subject;
    ASSERT_TRUE(quilltest::ReadRawAttr(work / ("out/" + longNames[0]), "MAIL:subject", &subject));
    EXPECT_EQ(subject, std::string("CSTR") + kLongLatin + '\0');
}

TEST(HostileNames, FilingByMailchainKeepsEveryFileInsideTheInbox) {
    TempDir root;
    mkdir((root / "home").c_str(), 0755);
    quilltest::ChainText("Home", 1)
        .Inbox("in")
        .Stage("Header Reader")
        .Write(root / "config/chains/home.toml");
    for (const Hostile& h : kHostile) {
        RunResult run =
            quilltest::Mailchain({"deliver", "Home"}, root.path(), root / "home",
                                 "Subject: " + h.subject + "\nFrom: " + h.from + "\n\nbody\n");
        EXPECT_EQ(run.exitStatus, 0) << h.subject << ": " << run.err;
    }
    ExpectContained(root / "home", root / "home/in", {"in"}, kHostile.size());
}

} // namespace
