// The filing stage: names and attributes as the splitter gives them, attributes that stages
// wrote kept, nothing half-written visible, and nothing lost on failure.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mailkit/chain/filing_stage.h"
#include "mailkit/mail_util.h"
#include "platform/storage/file.h"
#include "platform/storage/node.h"
#include "tests/common/chain_test_util.h"
#include "tests/mailkit/chain/fs_fault.h"

namespace {

using quilltest::Cstr;
using quilltest::ListDir;
using quilltest::RawAttr;
using quilltest::ReadFile;
using quilltest::ReadRawAttr;
using quilltest::TempDir;

const char kLunchName[] = "Lunch plans 20261220120000 Ann Example";

// A copy of a fixture with a "MAIL:filter_flags" attribute, as a stage would have left it.
std::string StageMessage(const std::string& dir, const std::string& fixture) {
    std::string path = dir + "/" + fixture;
    quilltest::WriteFile(path, chaintest::FixtureText(fixture));
    BNode node(path.c_str());
    BString flags("urgent");
    node.WriteAttrString("MAIL:filter_flags", &flags);
    return path;
}

void ExpectFiledLunch(const std::string& filed, const char* status) {
    EXPECT_EQ(ReadFile(filed), chaintest::FixtureText("lunch.eml")) << "the data as received";
    EXPECT_EQ(RawAttr(filed, "BEOS:TYPE"), "MIMStext/x-email" + std::string(1, '\0'));
    EXPECT_EQ(RawAttr(filed, "MAIL:status"), Cstr(status));
    EXPECT_EQ(RawAttr(filed, "MAIL:subject"), Cstr("Re: Lunch plans"));
    EXPECT_EQ(RawAttr(filed, "MAIL:thread"), Cstr("Lunch plans"));
    EXPECT_EQ(RawAttr(filed, "MAIL:name"), Cstr("Ann Example"));
    EXPECT_EQ(RawAttr(filed, "MAIL:from"), Cstr("\"Ann Example\" <ann@example.org>"));
    int32 when = 1797768000; // 2026-12-20 12:00:00 UTC
    EXPECT_EQ(RawAttr(filed, "MAIL:when"), "TIME" + std::string((const char*)&when, 4));
    EXPECT_EQ(RawAttr(filed, "MAIL:filter_flags"), Cstr("urgent"))
        << "a stage's attribute survives";
}

class FilingTest : public ::testing::Test {
  protected:
    void SetUp() override { chaintest::UseUTC(); }
    TempDir dir;
};

TEST_F(FilingTest, MovesTheFileIntoPlaceWithTheSplittersNameAndAttributes) {
    std::string source = StageMessage(dir.path(), "lunch.eml");
    std::string folder = chaintest::LastingFolder() + "/mail/in"; // made when missing
    std::string filed, reason;
    ASSERT_EQ(FileMailMessage(source.c_str(), folder.c_str(), "Read", &filed, &reason), B_OK)
        << reason;
    EXPECT_EQ(filed, folder + "/" + kLunchName);
    EXPECT_NE(access(source.c_str(), F_OK), 0) << "moved, not copied";
    ExpectFiledLunch(filed, "Read");

    // The same message again takes the next free name.
    source = StageMessage(dir.path(), "lunch.eml");
    ASSERT_EQ(FileMailMessage(source.c_str(), folder.c_str(), "New", &filed, &reason), B_OK);
    EXPECT_EQ(filed, folder + "/" + kLunchName + " 1");
    EXPECT_EQ(ListDir(folder),
              (std::vector<std::string>{kLunchName, std::string(kLunchName) + " 1"}))
        << "no leftovers";
}

TEST_F(FilingTest, CopiesAcrossFileSystemsWithoutShowingAHalfFile) {
    struct stat shm, tmp;
    if (stat("/dev/shm", &shm) != 0 || stat(dir.path().c_str(), &tmp) != 0 ||
        shm.st_dev == tmp.st_dev)
        GTEST_SKIP() << "needs /dev/shm on a file system of its own";
    char pattern[] = "/dev/shm/chain-filing-XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        GTEST_SKIP() << "/dev/shm is not writable";
    std::string other = pattern;
    std::string source = StageMessage(other, "lunch.eml");
    std::string value;
    bool xattrs = ReadRawAttr(source, "MAIL:filter_flags", &value);

    std::string folder = chaintest::LastingFolder() + "/in";
    std::string filed, reason;
    status_t status = FileMailMessage(source.c_str(), folder.c_str(), "New", &filed, &reason);
    bool sourceLeft = access(source.c_str(), F_OK) == 0;
    unlink(source.c_str());
    rmdir(other.c_str());
    ASSERT_EQ(status, B_OK) << reason;
    EXPECT_FALSE(sourceLeft) << "the original goes once the copy is complete";
    EXPECT_EQ(ListDir(folder), std::vector<std::string>{kLunchName});
    if (xattrs)
        ExpectFiledLunch(filed, "New");
    else
        EXPECT_EQ(ReadFile(filed), chaintest::FixtureText("lunch.eml"));
}

// Where the file system has no hard links, the free name is held by an empty file that the
// message then replaces: the same names, nothing left behind.
TEST_F(FilingTest, WithoutHardLinksTheNameIsReservedAndReplaced) {
    const std::string folder = dir / "in";
    fs_fault::FailLinks(EPERM);
    std::string filed, second, reason;
    std::string source = StageMessage(dir.path(), "lunch.eml");
    status_t status = FileMailMessage(source.c_str(), folder.c_str(), "New", &filed, &reason);
    source = StageMessage(dir.path(), "lunch.eml");
    status_t again = FileMailMessage(source.c_str(), folder.c_str(), "New", &second, &reason);
    const int failedLinks = fs_fault::Failed();
    fs_fault::Clear();
    ASSERT_EQ(status, B_OK) << reason;
    ASSERT_EQ(again, B_OK) << reason;
    EXPECT_GE(failedLinks, 2) << "the links were tried";
    EXPECT_EQ(filed, folder + "/" + kLunchName);
    EXPECT_EQ(second, folder + "/" + kLunchName + " 1");
    ExpectFiledLunch(filed, "New");
    EXPECT_NE(access(source.c_str(), F_OK), 0) << "moved, not copied";
    EXPECT_EQ(ListDir(folder),
              (std::vector<std::string>{kLunchName, std::string(kLunchName) + " 1"}));
}

// One file system, yet no link between the two folders (a bind mount answers EXDEV): the
// message is copied under a hidden name first, as across file systems.
TEST_F(FilingTest, ALinkRefusedAcrossMountsFallsBackToACopy) {
    const std::string folder = dir / "in";
    const std::string source = StageMessage(dir.path(), "lunch.eml");
    fs_fault::FailLinks(EXDEV, source);
    std::string filed, reason;
    status_t status = FileMailMessage(source.c_str(), folder.c_str(), "Read", &filed, &reason);
    const int failedLinks = fs_fault::Failed();
    fs_fault::Clear();
    ASSERT_EQ(status, B_OK) << reason;
    EXPECT_EQ(failedLinks, 1);
    EXPECT_EQ(filed, folder + "/" + kLunchName);
    ExpectFiledLunch(filed, "Read");
    EXPECT_NE(access(source.c_str(), F_OK), 0) << "the original goes once the copy is complete";
    EXPECT_EQ(ListDir(folder), std::vector<std::string>{kLunchName}) << "no hidden copy left";
}

// A killed copy leaves its hidden file; the next copy into that folder removes it, but not the
// copy of a filing that still runs (its lock is held). A filing by link makes no hidden file
// and leaves the folder's other entries unread, however many there are.
TEST_F(FilingTest, HiddenCopiesOfDeadFilingsGoWithTheNextCopyIntoTheFolder) {
    const std::string folder = chaintest::LastingFolder();
    quilltest::WriteFile(folder + "/.filing-dead01", "part of a message");
    quilltest::WriteFile(folder + "/.filing-live01", "part of another");
    int live = open((folder + "/.filing-live01").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    std::string linked, copied, reason;
    std::string source = StageMessage(dir.path(), "lunch.eml");
    ASSERT_EQ(FileMailMessage(source.c_str(), folder.c_str(), "New", &linked, &reason), B_OK)
        << reason;
    const std::vector<std::string> afterLink = ListDir(folder);

    source = StageMessage(dir.path(), "lunch.eml");
    fs_fault::FailLinks(EXDEV, source);
    status_t status = FileMailMessage(source.c_str(), folder.c_str(), "New", &copied, &reason);
    fs_fault::Clear();
    close(live);
    ASSERT_EQ(status, B_OK) << reason;
    EXPECT_EQ(afterLink,
              (std::vector<std::string>{".filing-dead01", ".filing-live01", kLunchName}));
    EXPECT_EQ(ListDir(folder), (std::vector<std::string>{".filing-live01", kLunchName,
                                                         std::string(kLunchName) + " 1"}));
    ExpectFiledLunch(copied, "New");
}

// A message whose original cannot be removed (its folder only takes new entries) is not filed:
// the new name goes again, and the message stays where it was, as for any other failure.
TEST_F(FilingTest, NotFiledWhenTheSourceCannotBeRemoved) {
    const std::string incoming = dir / "incoming";
    ASSERT_EQ(mkdir(incoming.c_str(), 0755), 0);
    const std::string source = StageMessage(incoming, "lunch.eml");
    const std::string folder = dir / "in";
    std::string filed, reason;
    status_t status;
    {
        quilltest::InodeFlag appendOnly(incoming, FS_APPEND_FL);
        ASSERT_TRUE(appendOnly.Set()) << appendOnly.Why();
        status = FileMailMessage(source.c_str(), folder.c_str(), "New", &filed, &reason);
    }
    EXPECT_EQ(status, B_NOT_ALLOWED) << reason;
    EXPECT_EQ(reason, "cannot remove " + source + ": Operation not permitted");
    EXPECT_EQ(quilltest::ListDir(folder), std::vector<std::string>{});
    EXPECT_EQ(quilltest::ReadFile(source), chaintest::FixtureText("lunch.eml"));
}

// A date that the 4-byte "MAIL:when" cannot hold is stored as 0, "no date"; the name keeps it.
TEST_F(FilingTest, ADateFrom2038OnIsNoAttributeDateButNamesTheFile) {
    std::string source = dir / "late.eml";
    quilltest::WriteFile(source, "From: Ann <ann@example.org>\r\nSubject: Later\r\n"
                                 "Date: Mon, 1 Jan 2040 00:00:00 +0000\r\n\r\nbody\r\n");
    std::string filed, reason;
    ASSERT_EQ(FileMailMessage(source.c_str(), (dir / "in").c_str(), "New", &filed, &reason), B_OK)
        << reason;
    EXPECT_EQ(filed, dir / "in/Later 20400101000000 Ann");
    EXPECT_EQ(RawAttr(filed, "MAIL:when"), "TIME" + std::string(4, '\0'));
}

TEST_F(FilingTest, FailureLeavesTheMessageWhereItWas) {
    std::string source = StageMessage(dir.path(), "lunch.eml");
    quilltest::WriteFile(dir / "plain-file", "x");
    std::string folder = dir / "plain-file/in"; // under a regular file: fails for root too
    std::string filed, reason;
    EXPECT_NE(FileMailMessage(source.c_str(), folder.c_str(), "New", &filed, &reason), B_OK);
    EXPECT_NE(reason.find(folder), std::string::npos) << reason;
    EXPECT_NE(reason.find("Not a directory"), std::string::npos) << reason;
    EXPECT_EQ(ReadFile(source), chaintest::FixtureText("lunch.eml"));
    EXPECT_EQ(RawAttr(source, "MAIL:filter_flags"), Cstr("urgent"));
}

// After Header Reader (which adds "MAIL:header_length") the filing stage takes the header
// fields from the header message instead of parsing the file again; without it, from the file.
TEST_F(FilingTest, StageTakesTheHeaderThatTheChainParsed) {
    for (bool parsed : {true, false}) {
        SCOPED_TRACE(parsed);
        std::string root = chaintest::LastingFolder();
        std::string source = StageMessage(root, "lunch.eml");
        ChainMessage message;
        message.entry.SetTo(source.c_str());
        message.folder.SetTo((root + "/inbox").c_str());
        BFile file(source.c_str(), B_READ_ONLY);
        ASSERT_GE(parse_header(message.headers, file), 0);
        message.headers.ReplaceString("Subject", "Re: Dinner plans"); // as a stage might
        if (parsed)
            message.headers.AddInt32("MAIL:header_length", 100);
        FilingStage stage;
        std::string reason, where;
        ASSERT_EQ(stage.Process(message, &reason, &where), B_OK) << reason;
        EXPECT_EQ(RawAttr(where, "MAIL:subject"),
                  Cstr(parsed ? "Re: Dinner plans" : "Re: Lunch plans"));
        EXPECT_EQ(RawAttr(where, "MAIL:from"), Cstr("\"Ann Example\" <ann@example.org>"));
        int32 when = 1797768000;
        EXPECT_EQ(RawAttr(where, "MAIL:when"), "TIME" + std::string((const char*)&when, 4));
        EXPECT_EQ(ReadFile(where), chaintest::FixtureText("lunch.eml"));
    }
}

TEST_F(FilingTest, StageFilesByDestinationElseFolderWithStatusElseNew) {
    struct Case {
        const char* destination; // header "DESTINATION", null: none
        const char* status;      // header "STATUS", null: none
        const char* folder;      // where the file must land, under dir
        const char* attribute;   // "MAIL:status"
    } cases[] = {
        {nullptr, nullptr, "inbox", "New"},
        {nullptr, "Read", "inbox", "Read"},
        {"moved", nullptr, "moved", "New"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        std::string root = chaintest::LastingFolder();
        ChainMessage message;
        std::string source = StageMessage(root, "nosubject.eml");
        message.entry.SetTo(source.c_str());
        message.folder.SetTo((root + "/inbox").c_str());
        if (c.destination)
            message.headers.AddString("DESTINATION", (root + "/" + c.destination).c_str());
        if (c.status)
            message.headers.AddString("STATUS", c.status);
        FilingStage stage;
        std::string reason, where;
        ASSERT_EQ(stage.Process(message, &reason, &where), B_OK) << reason;
        std::string want = root + "/" + c.folder + "/No Subject 20261221073000 carol@example.net";
        EXPECT_EQ(where, want);
        EXPECT_EQ(std::string(message.entry.PathName()), want);
        EXPECT_EQ(RawAttr(where, "MAIL:status"), Cstr(c.attribute));
    }
}

} // namespace
