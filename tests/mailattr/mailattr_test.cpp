// mailattr end to end: listing, one value, errors.
#include <gtest/gtest.h>

#include "platform/storage/node.h"
#include "tests/common/testing.h"

namespace {

using quilltest::BinPath;

using quilltest::RunOptions;
using quilltest::TempDir;

// Runs the mailattr program on real files and compares its exit status, output and error text.
// Before each test SetUp writes a fresh message file with six attributes of different types, which
// the tests then list or query through `path`. A fatal failure in SetUp keeps the test body from
// running.
class MailattrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir / "message";
        quilltest::WriteFile(path, "Subject: hi\n\nbody\n");
        BNode node(path.c_str());
        ASSERT_EQ(node.InitCheck(), B_OK);
        int32 flags = -2;
        int32 when = 1700000000;
        bool yes = true;
        // The sizes of the two texts count the closing NUL: 12 characters + 1 = 13 here.
        ASSERT_GT(node.WriteAttr("BEOS:TYPE", B_MIME_STRING_TYPE, 0, "text/x-email", 13), 0);
        // A two-byte letter, a line break and an escape character: the listing must keep the first
        // and print the others as \n and \x1b.
        ASSERT_GT(node.WriteAttr("MAIL:subject", B_STRING_TYPE, 0, "Caf\xc3\xa9\n\x1b[31m", 12), 0);
        ASSERT_GT(node.WriteAttr("MAIL:flags", B_INT32_TYPE, 0, &flags, 4), 0);
        ASSERT_GT(node.WriteAttr("MAIL:when", B_TIME_TYPE, 0, &when, 4), 0);
        ASSERT_GT(node.WriteAttr("MAIL:read", B_BOOL_TYPE, 0, &yes, 1), 0);
        ASSERT_GT(node.WriteAttr("blob", B_RAW_TYPE, 0, "\x01\xff", 2), 0);
        // The time is also printed as a date, which must not depend on the machine's time zone.
        options.env = {"TZ=UTC"};
    }

    TempDir dir;
    std::string path;
    RunOptions options;
};

TEST_F(MailattrTest, ListsEveryAttributeReadably) {
    auto result = quilltest::Run({BinPath("mailattr"), path}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    // Sorted by name, capitals before "blob", not in the order written; names are padded to the
    // longest, "MAIL:subject".
    EXPECT_EQ(result.out, "BEOS:TYPE     MIMS  text/x-email\n"
                          "MAIL:flags    LONG  -2\n"
                          "MAIL:read     BOOL  true\n"
                          "MAIL:subject  CSTR  Caf\xc3\xa9\\n\\x1b[31m\n"
                          "MAIL:when     TIME  1700000000 (2023-11-14T22:13:20+00:00)\n"
                          "blob          RAWT  01 ff\n");
}

TEST_F(MailattrTest, PrintsOneValueAndHeadsSeveralFiles) {
    auto one = quilltest::Run({BinPath("mailattr"), "-n", "MAIL:when", path}, options);
    EXPECT_EQ(one.exitStatus, 0) << one.err;
    EXPECT_EQ(one.out, "1700000000 (2023-11-14T22:13:20+00:00)\n");

    std::string bare = dir / "bare";
    quilltest::WriteFile(bare, "");
    auto two = quilltest::Run({BinPath("mailattr"), "-n", "BEOS:TYPE", path, bare}, options);
    // One file lacking the attribute makes the status 1, though the other's value is still
    // printed.
    EXPECT_EQ(two.exitStatus, 1);
    EXPECT_EQ(two.out, path + ": text/x-email\n");
    EXPECT_EQ(two.err, "mailattr: \"" + bare + "\" has no attribute \"BEOS:TYPE\"\n");

    auto list = quilltest::Run({BinPath("mailattr"), bare, path}, options);
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    // When listing, a file without attributes is no error: its heading stands alone.
    EXPECT_EQ(list.out.rfind(bare + ":\n\n" + path + ":\nBEOS:TYPE ", 0), 0u) << list.out;
}

TEST_F(MailattrTest, ErrorsAndUsage) {
    std::string missing = dir / "missing";
    auto result = quilltest::Run({BinPath("mailattr"), missing, path}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "mailattr: cannot read the attributes of \"" + missing +
                              "\": No such file or directory\n");
    // The other file is still listed.
    EXPECT_NE(result.out.find("MAIL:flags"), std::string::npos);

    // Wrong usage gives status 2 and the usage text on stderr; -h gives 0 and prints it on stdout.
    auto noArgs = quilltest::Run({BinPath("mailattr")}, options);
    EXPECT_EQ(noArgs.exitStatus, 2);
    EXPECT_NE(noArgs.err.find("Usage: mailattr FILE..."), std::string::npos);
    auto help = quilltest::Run({BinPath("mailattr"), "-h"}, options);
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("Usage: mailattr FILE..."), std::string::npos);
    EXPECT_EQ(quilltest::Run({BinPath("mailattr"), "-x", path}, options).exitStatus, 2);
}

} // namespace
