#include <cstdlib>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mailkit/mail_file.h"
#include "mailkit/mail_file_name.h"
#include "tests/common/testing.h"

namespace {

class MailFileNameTest : public testing::Test {
  protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

TEST_F(MailFileNameTest, FileNames) {
    struct Case {
        const char* thread;
        int32 when;
        const char* name;
        std::string expected;
    };
    const Case cases[] = {
        {"Lunch plans", 820631134, "Alice Example", "Lunch plans 19960103010534 Alice Example"},
        {".hidden", 0, "Bob", "_.hidden 19700101000000 Bob"},
        {"a.b", 0, "Bob", "a.b 19700101000000 Bob"},
        {"a/b'c\"d!e<f>g", 0, "x/y", "a_b_c_d_e_f_g 19700101000000 x_y"},
        {"two  spaces    here", 0, "", "two spaces here 19700101000000 "},
        {"", 0, " ", " 19700101000000 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        MailFileInfo info;
        info.thread = c.thread;
        info.name = c.name;
        info.when = c.when;
        EXPECT_EQ(std::string(MakeMailFileName(info).String()), c.expected);
    }

    // The cut comes before the replacements and the collapse of spaces.
    MailFileInfo info;
    info.thread = (std::string(238, 'a') + "/  /").c_str();
    EXPECT_EQ(std::string(MakeMailFileName(info).String()), std::string(238, 'a') + "_ ");
    info.thread = std::string(300, 'b').c_str();
    EXPECT_EQ(std::string(MakeMailFileName(info).String()), std::string(240, 'b'));
}

std::string Create(BDirectory& dir, const char* base) {
    BFile file;
    BString used;
    EXPECT_EQ(CreateMailFile(dir, base, &file, &used), B_OK) << base;
    EXPECT_EQ(file.InitCheck(), B_OK);
    return used.String();
}

TEST_F(MailFileNameTest, CreationTakesTheFirstFreeNumber) {
    quilltest::TempDir work;
    mkdir((work / "a").c_str(), 0755);
    mkdir((work / "b").c_str(), 0755);
    BDirectory a((work / "a").c_str());
    BDirectory b((work / "b").c_str());

    EXPECT_EQ(Create(a, "m"), "m");
    EXPECT_EQ(Create(a, "m"), "m 1");
    EXPECT_EQ(Create(a, "m"), "m 2");
    // Another folder keeps its own numbers.
    EXPECT_EQ(Create(b, "m"), "m");

    // Names taken by someone else are passed over, as trying each number in turn would.
    quilltest::WriteFile(work / "a/n", "");
    quilltest::WriteFile(work / "a/n 1", "");
    EXPECT_EQ(Create(a, "n"), "n 2");
    quilltest::WriteFile(work / "a/n 4", "");
    EXPECT_EQ(Create(a, "n"), "n 3");
    EXPECT_EQ(Create(a, "n"), "n 5");
    EXPECT_EQ(
        quilltest::ListDir(work / "a"),
        (std::vector<std::string>{"m", "m 1", "m 2", "n", "n 1", "n 2", "n 3", "n 4", "n 5"}));

    // Any other failure ends the tries, naming the last one.
    BDirectory unset;
    BFile file;
    BString used;
    EXPECT_NE(CreateMailFile(unset, "m", &file, &used), B_OK);
    EXPECT_EQ(std::string(used.String()), "m");
}

TEST_F(MailFileNameTest, RememberedNumbersFollowNamesThatWentAway) {
    quilltest::TempDir work;
    std::string folder = work / "box";
    mkdir(folder.c_str(), 0755);
    {
        BDirectory dir(folder.c_str());
        EXPECT_EQ(Create(dir, "m"), "m");
        EXPECT_EQ(Create(dir, "m"), "m 1");
        EXPECT_EQ(Create(dir, "m"), "m 2");
        // Someone removed the numbered ones: the first free number is 1 again.
        unlink((folder + "/m 1").c_str());
        unlink((folder + "/m 2").c_str());
        EXPECT_EQ(Create(dir, "m"), "m 1");
    }
    // The folder removed and made again (it may get the same inode back) starts afresh.
    unlink((folder + "/m").c_str());
    unlink((folder + "/m 1").c_str());
    rmdir(folder.c_str());
    mkdir(folder.c_str(), 0755);
    BDirectory dir(folder.c_str());
    EXPECT_EQ(Create(dir, "m"), "m");
    EXPECT_EQ(Create(dir, "m"), "m 1");
}

TEST_F(MailFileNameTest, LinkingGivesAFinishedFileAFreeName) {
    quilltest::TempDir work;
    mkdir((work / "box").c_str(), 0755);
    BDirectory dir((work / "box").c_str());
    quilltest::WriteFile(work / "box/m", "taken");
    quilltest::WriteFile(work / "message", "whole text");

    BString used;
    ASSERT_EQ(LinkMailFile(dir, "m", (work / "message").c_str(), &used), B_OK);
    EXPECT_EQ(std::string(used.String()), "m 1");
    EXPECT_EQ(quilltest::ReadFile(work / "box/m 1"), "whole text");
    EXPECT_EQ(quilltest::ReadFile(work / "box/m"), "taken");
    // The source stays for the caller to remove.
    EXPECT_EQ(quilltest::ReadFile(work / "message"), "whole text");

    // A source that is not there is an error of its own, not a reason to try more numbers.
    EXPECT_EQ(LinkMailFile(dir, "x", (work / "gone").c_str(), &used), B_ENTRY_NOT_FOUND);
    EXPECT_EQ(std::string(used.String()), "x");
    EXPECT_EQ(quilltest::ListDir(work / "box"), (std::vector<std::string>{"m", "m 1"}));
}

} // namespace
