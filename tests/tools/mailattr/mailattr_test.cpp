// mailattr end to end: listing, one value, machine-readable output, setting, errors.
#include <linux/fs.h>

#include <gtest/gtest.h>

#include "platform/storage/node.h"
#include "tests/common/testing.h"
#include "tools/mailattr/attr_json.h"

namespace {

using quilltest::BinPath;
using quilltest::Cstr;
using quilltest::Long;
using quilltest::RawAttr;
using quilltest::RunOptions;
using quilltest::TempDir;

// Gives the tests a real file with one attribute of each of six types, on which they run the
// mailattr binary and compare its exit status and output. The expected texts repeat the values
// written here, so a change in SetUp must be carried into them.
class MailattrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir / "message";
        quilltest::WriteFile(path, "Subject: hi\n\nbody\n");
        BNode node(path.c_str());
        ASSERT_EQ(node.InitCheck(), B_OK);
        // Negative, so that the output shows the value is read as signed.
        int32 flags = -2;
        int32 when = 1700000000;
        bool yes = true;
        // String lengths count the terminating NUL: 12 characters and 1 make 13. The NUL is stored
        // but must not appear in the listing.
        ASSERT_GT(node.WriteAttr("BEOS:TYPE", B_MIME_STRING_TYPE, 0, "text/x-email", 13), 0);
        // Holds a two-byte UTF-8 letter, a newline and a terminal escape sequence, 11 bytes and
        // the NUL, so that one value shows what each output format escapes and what it leaves
        // alone.
        ASSERT_GT(node.WriteAttr("MAIL:subject", B_STRING_TYPE, 0, "Caf\xc3\xa9\n\x1b[31m", 12), 0);
        ASSERT_GT(node.WriteAttr("MAIL:flags", B_INT32_TYPE, 0, &flags, 4), 0);
        ASSERT_GT(node.WriteAttr("MAIL:when", B_TIME_TYPE, 0, &when, 4), 0);
        ASSERT_GT(node.WriteAttr("MAIL:read", B_BOOL_TYPE, 0, &yes, 1), 0);
        ASSERT_GT(node.WriteAttr("blob", B_RAW_TYPE, 0, "\x01\xff", 2), 0);
        // Fixes the zone, so that the printed date ends in +00:00 wherever the test runs.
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
    // Rows come in byte order of the names, not in the order written, so "blob" follows the
    // uppercase names. The name column is as wide as the longest name, "MAIL:subject", plus two
    // spaces: "BEOS:TYPE" has 9 characters and gets 5 spaces.
    EXPECT_EQ(result.out, "BEOS:TYPE     MIMS  text/x-email\n"
                          "MAIL:flags    LONG  -2\n"
                          "MAIL:read     BOOL  true\n"
                          "MAIL:subject  CSTR  Caf\xc3\xa9\\n\\x1b[31m\n"
                          "MAIL:when     TIME  1700000000 (2023-11-14T22:13:20+00:00)\n"
                          "blob          RAWT  01 ff\n");
}

// With one file the value stands alone; with several it is headed by its path. A file lacking the
// attribute named by -n makes the exit status 1, but the other file's value is still printed.
TEST_F(MailattrTest, PrintsOneValueAndHeadsSeveralFiles) {
    auto one = quilltest::Run({BinPath("mailattr"), "-n", "MAIL:when", path}, options);
    EXPECT_EQ(one.exitStatus, 0) << one.err;
    EXPECT_EQ(one.out, "1700000000 (2023-11-14T22:13:20+00:00)\n");

    std::string bare = dir / "bare";
    quilltest::WriteFile(bare, "");
    auto two = quilltest::Run({BinPath("mailattr"), "-n", "BEOS:TYPE", path, bare}, options);
    EXPECT_EQ(two.exitStatus, 1);
    EXPECT_EQ(two.out, path + ": text/x-email\n");
    EXPECT_EQ(two.err, "mailattr: \"" + bare + "\" has no attribute \"BEOS:TYPE\"\n");

    auto list = quilltest::Run({BinPath("mailattr"), bare, path}, options);
    // Having no attributes is no error when listing: the file gets its heading and an empty body.
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    // rfind() from position 0 can only match at the start, so this is a prefix test; the rest of
    // the listing is checked above.
    EXPECT_EQ(list.out.rfind(bare + ":\n\n" + path + ":\nBEOS:TYPE ", 0), 0u) << list.out;
}

TEST_F(MailattrTest, ErrorsAndUsage) {
    std::string missing = dir / "missing";
    // The missing file comes first, so the listing of the second shows that the run went on after
    // the error.
    auto result = quilltest::Run({BinPath("mailattr"), missing, path}, options);
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_EQ(result.err, "mailattr: cannot read the attributes of \"" + missing +
                              "\": No such file or directory\n");
    // The other file is still listed.
    EXPECT_NE(result.out.find("MAIL:flags"), std::string::npos);

    // Wrong usage exits with 2, apart from the 1 of a file that failed. The usage text goes to
    // standard error here, but to standard output when -h asks for it.
    auto noArgs = quilltest::Run({BinPath("mailattr")}, options);
    EXPECT_EQ(noArgs.exitStatus, 2);
    EXPECT_NE(noArgs.err.find("Usage: mailattr [--json | -0] FILE..."), std::string::npos);
    auto help = quilltest::Run({BinPath("mailattr"), "-h"}, options);
    EXPECT_EQ(help.exitStatus, 0);
    EXPECT_NE(help.out.find("Usage: mailattr [--json | -0] FILE..."), std::string::npos);
    EXPECT_EQ(quilltest::Run({BinPath("mailattr"), "-x", path}, options).exitStatus, 2);
}

TEST_F(MailattrTest, JsonHasTypedValuesAndEscapes) {
    auto result = quilltest::Run({BinPath("mailattr"), "--json", path}, options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    // Numbers and booleans are bare JSON values, a time is given without its date, and raw bytes
    // become hex without spaces. The path is pasted in unescaped, so it must hold nothing that
    // JSON escapes.
    EXPECT_EQ(
        result.out,
        "{\"file\":\"" + path +
            "\",\"attributes\":["
            "{\"name\":\"BEOS:TYPE\",\"type\":\"MIMS\",\"value\":\"text/x-email\"},"
            "{\"name\":\"MAIL:flags\",\"type\":\"LONG\",\"value\":-2},"
            "{\"name\":\"MAIL:read\",\"type\":\"BOOL\",\"value\":true},"
            "{\"name\":\"MAIL:subject\",\"type\":\"CSTR\",\"value\":\"Caf\xc3\xa9\\n\\u001b[31m\"},"
            "{\"name\":\"MAIL:when\",\"type\":\"TIME\",\"value\":1700000000},"
            "{\"name\":\"blob\",\"type\":\"RAWT\",\"value\":\"01ff\"}]}\n");

    // A name with ": " and a value that is not UTF-8: U+FFFD in the string, the bytes beside it.
    std::string odd = dir / "odd";
    quilltest::WriteFile(odd, "");
    BNode node(odd.c_str());
    // The four bytes are "a", 0xff, a backslash and the NUL; value_hex below is 61ff5c, without
    // the NUL.
    ASSERT_GT(node.WriteAttr("X: \"q\"", B_STRING_TYPE, 0, "a\xff\\", 4), 0);
    auto two =
        quilltest::Run({BinPath("mailattr"), "--json", "-n", "X: \"q\"", odd, path}, options);
    // The second file lacks this attribute: it yields an error line and status 1, and no JSON
    // object.
    EXPECT_EQ(two.exitStatus, 1);
    EXPECT_EQ(two.out, "{\"file\":\"" + odd +
                           "\",\"attributes\":[{\"name\":\"X: \\\"q\\\"\",\"type\":\"CSTR\","
                           "\"value\":\"a\xef\xbf\xbd\\\\\",\"value_hex\":\"61ff5c\"}]}\n");
    EXPECT_EQ(two.err, "mailattr: \"" + path + "\" has no attribute \"X: \"q\"\"\n");
}

// Calls json_string directly. Each byte of a malformed sequence gets its own U+FFFD, so the
// surrogate ED A0 80 gives three, while E2 82 followed by "x" gives two and keeps the "x".
TEST(MailattrJson, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        // std::string rather than a C string, because one input contains a NUL and needs its
        // explicit length.
        std::string in, out;
        bool lossy;
    } cases[] = {
        {"plain \x7f", "\"plain \x7f\"", false},
        {"\x01\b\f\r\t\"", "\"\\u0001\\b\\f\\r\\t\\\"\"", false},
        {"\xf0\x9f\x98\x80 \xe2\x82\xac \xc3\xa9", "\"\xf0\x9f\x98\x80 \xe2\x82\xac \xc3\xa9\"",
         false},
        {std::string("nul\0", 4), "\"nul\\u0000\"", false},
        {"\xc0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\"", true},                 // overlong NUL
        {"\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", true}, // a surrogate
        {"\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\"", true},
        {"a\xe2\x82", "\"a\xef\xbf\xbd\xef\xbf\xbd\"", true}, // cut short
        {"\xe2\x82x", "\"\xef\xbf\xbd\xef\xbf\xbdx\"", true},
    };
    for (const Case& c : cases) {
        // Starts as false for each case, so that a true left by one cannot pass for the result of
        // the next.
        bool lossy = false;
        EXPECT_EQ(json_string(c.in, &lossy), c.out) << c.in;
        EXPECT_EQ(lossy, c.lossy) << c.in;
    }
}

TEST_F(MailattrTest, NulSeparatedRecordsAreUnescaped) {
    auto one = quilltest::Run({BinPath("mailattr"), "-0", "-n", "MAIL:subject", path}, options);
    EXPECT_EQ(one.exitStatus, 0) << one.err;
    // With -n a record is just path and value, each ended by a NUL; the newline and the escape
    // byte come out raw, since NUL is the separator.
    EXPECT_EQ(one.out, path + '\0' + "Caf\xc3\xa9\n\x1b[31m" + '\0');

    auto all = quilltest::Run({BinPath("mailattr"), "-0", path}, options);
    EXPECT_EQ(all.exitStatus, 0) << all.err;
    std::string expected;
    for (const char* field :
         {"BEOS:TYPE", "MIMS", "text/x-email", "MAIL:flags", "LONG", "-2", "MAIL:read", "BOOL",
          "true", "MAIL:subject", "CSTR", "Caf\xc3\xa9\n\x1b[31m", "MAIL:when", "TIME",
          "1700000000", "blob", "RAWT", "01ff"}) {
        // A record without -n is path, name, type, value, so the path goes in before each name.
        // Names are told by their colon, except "blob"; a value containing a colon added to this
        // list would wrongly get a path too. The 18 fields and 6 paths make 24 NUL-ended strings.
        if (expected.empty() || std::string(field).find(':') != std::string::npos ||
            std::string(field) == "blob")
            expected += path + '\0';
        expected += std::string(field) + '\0';
    }
    EXPECT_EQ(all.out, expected);
    // The two output formats exclude each other.
    EXPECT_EQ(quilltest::Run({BinPath("mailattr"), "-0", "--json", path}, options).exitStatus, 2);
}

TEST_F(MailattrTest, SetWritesTypedValuesOnEveryFile) {
    std::string other = dir / "other";
    quilltest::WriteFile(other, "");
    // The type is the part after the last colon when that names one, and the value starts after
    // the first "=": "Note:LONG:CSTR=a=b" sets "Note:LONG" to the string "a=b". The MAIL: names
    // need no type even on `other`, which has no attributes to take it from.
    auto result = quilltest::Run({BinPath("mailattr"), "--set", "MAIL:status=Read", "--set",
                                  "MAIL:flags=7", "--set", "MAIL:when=1700000001", "--set",
                                  "X-Seen:BOOL=true", "--set", "Note:LONG:CSTR=a=b", path, other},
                                 options);
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.out, "");
    int32 when = 1700000001;
    for (const std::string& file : {path, other}) {
        EXPECT_EQ(RawAttr(file, "MAIL:status"), Cstr("Read")) << file;
        EXPECT_EQ(RawAttr(file, "MAIL:flags"), Long(7)) << file;
        // RawAttr gives the four-letter type followed by the stored bytes, here an int32 in the
        // machine's own byte order.
        EXPECT_EQ(RawAttr(file, "MAIL:when"),
                  "TIME" + std::string(reinterpret_cast<const char*>(&when), 4));
        EXPECT_EQ(RawAttr(file, "X-Seen"), std::string("BOOL\x01", 5));
        EXPECT_EQ(RawAttr(file, "Note:LONG"), Cstr("a=b"));
    }
}

TEST_F(MailattrTest, SetRefusesBadValuesBeforeWritingAndReportsEachFile) {
    struct Case {
        const char* assignment;
        // Text expected somewhere in standard error. The second value, 2147483648, is one more
        // than an int32 can hold.
        const char* error;
    } cases[] = {
        {"MAIL:flags=3x", "\"MAIL:flags\" is a LONG: a decimal integer"},
        {"MAIL:when=2147483648", "\"MAIL:when\" is a TIME: a decimal integer"},
        {"Seen:BOOL=yes", "\"Seen\" is a BOOL: true, false, 1 or 0, not \"yes\""},
        {"=x", "\"=x\" is not NAME=VALUE"},
        {"MAIL:status", "\"MAIL:status\" is not NAME=VALUE"},
    };
    for (const Case& c : cases) {
        // The valid assignment comes before the bad one, so the absent MAIL:status below proves
        // that all assignments are checked before the first write.
        auto result = quilltest::Run(
            {BinPath("mailattr"), "--set", "MAIL:status=Read", "--set", c.assignment, path},
            options);
        EXPECT_EQ(result.exitStatus, 2) << c.assignment;
        EXPECT_TRUE(quilltest::Contains(result.err, c.error)) << result.err;
        EXPECT_EQ(RawAttr(path, "MAIL:status"), "(absent)") << c.assignment;
    }
    EXPECT_EQ(
        quilltest::Run({BinPath("mailattr"), "--set", "a=b", "--json", path}, options).exitStatus,
        2);

    // A file that refuses the write, one that is missing: both named, the rest still set.
    std::string locked = dir / "locked";
    quilltest::WriteFile(locked, "");
    // The flag makes the kernel refuse the change even to root, which ordinary file permissions
    // would not. Setting it needs privilege and a file system that supports it, hence the
    // assertion with its reason.
    quilltest::InodeFlag immutable(locked, FS_IMMUTABLE_FL);
    ASSERT_TRUE(immutable.Set()) << immutable.Why();
    std::string missing = dir / "missing";
    auto result = quilltest::Run(
        {BinPath("mailattr"), "--set", "MAIL:status=Read", locked, missing, path}, options);
    EXPECT_EQ(result.exitStatus, 1);
    // The whole text is compared: errors come in command-line order, and a refused write reads
    // differently from a file that cannot be opened.
    EXPECT_EQ(result.err, "mailattr: cannot set \"MAIL:status\" on \"" + locked +
                              "\": Operation not permitted\n"
                              "mailattr: cannot open \"" +
                              missing + "\": No such file or directory\n");
    // This file was named last, after both failures.
    EXPECT_EQ(RawAttr(path, "MAIL:status"), Cstr("Read"));
}

} // namespace
