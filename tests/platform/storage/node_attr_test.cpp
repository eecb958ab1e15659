// Typed attributes on user extended attributes: layout, offsets, listing, removal, strings.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/xattr.h>

#include "platform/storage/attr_warning.h"
#include "platform/storage/node.h"
#include "tests/common/testing.h"

namespace {

using quilltest::ReadRawAttr;
using quilltest::TempDir;
using quilltest::WriteFile;

// Spells a type code as four bytes, highest first, whatever the byte order of the machine:
// 0x41424344 gives "ABCD". The tests put this in front of the data to build the raw value they
// expect on disk.
std::string TypeBytes(type_code type) {
    return {static_cast<char>(type >> 24), static_cast<char>(type >> 16),
            static_cast<char>(type >> 8), static_cast<char>(type)};
}

// Reads up to length bytes from offset and returns just those that arrived. A negative result
// fails the test and comes back as an empty string, so callers that expect "" still notice an
// error.
std::string ReadData(const BNode& node, const char* name, off_t offset = 0, size_t length = 256) {
    std::string data(length, '\0');
    ssize_t got = node.ReadAttr(name, B_ANY_TYPE, offset, data.data(), data.size());
    EXPECT_GE(got, 0) << name;
    data.resize(got < 0 ? 0 : static_cast<size_t>(got));
    return data;
}

// Gives each test a new file with a node already set on it. Tests write through node and read the
// raw attribute through path, so the stored layout is checked apart from the class that made it.
class NodeAttrTest : public ::testing::Test {
  protected:
    void SetUp() override {
        path = dir / "message";
        WriteFile(path, "body\n");
        ASSERT_EQ(node.SetTo(path.c_str()), B_OK);
    }

    // Members are destroyed in reverse order, so node goes before the directory that holds its
    // file.
    TempDir dir;
    std::string path;
    BNode node;
};

TEST_F(NodeAttrTest, StoresTypeCodeFirstThenDataExactly) {
    // These integers are stored as they lie in memory, in the machine's byte order; only the type
    // code in front has a fixed order.
    int32 flags = 0x01020304;
    int32 when = 1700000000;
    struct Case {
        const char* name;
        type_code type;
        std::string data;
    } cases[] = {
        {"MAIL:subject", B_STRING_TYPE, std::string("Hello", 6)},
        {"BEOS:TYPE", B_MIME_STRING_TYPE, std::string("text/x-email", 13)},
        {"MAIL:flags", B_INT32_TYPE, std::string(reinterpret_cast<char*>(&flags), 4)},
        {"MAIL:when", B_TIME_TYPE, std::string(reinterpret_cast<char*>(&when), 4)},
        {"empty", B_RAW_TYPE, std::string()},
    };
    for (const Case& c : cases) {
        // The string rows pass a length that includes the NUL: "Hello" is written as 6 bytes. The
        // empty row writes no data, so its raw value is the type code alone.
        ASSERT_EQ(node.WriteAttr(c.name, c.type, 0, c.data.data(), c.data.size()),
                  static_cast<ssize_t>(c.data.size()))
            << c.name;
        std::string raw;
        ASSERT_TRUE(ReadRawAttr(path, c.name, &raw)) << c.name;
        EXPECT_EQ(raw, TypeBytes(c.type) + c.data) << c.name;

        attr_info info;
        ASSERT_EQ(node.GetAttrInfo(c.name, &info), B_OK);
        EXPECT_EQ(info.type, c.type) << c.name;
        // The reported size leaves out the type code: "Hello" takes 10 raw bytes and reports 6.
        EXPECT_EQ(info.size, static_cast<off_t>(c.data.size())) << c.name;
        EXPECT_EQ(ReadData(node, c.name), c.data) << c.name;
    }
    // A fresh node on the same file sees the same values.
    BNode again(path.c_str());
    EXPECT_EQ(ReadData(again, "MAIL:subject"), std::string("Hello", 6));
}

TEST_F(NodeAttrTest, WriteAtZeroReplacesTheWholeValue) {
    ASSERT_EQ(node.WriteAttr("a", B_STRING_TYPE, 0, "long value", 11), 11);
    // A shorter value with another type must leave nothing of the first one, neither its type nor
    // its tail.
    ASSERT_EQ(node.WriteAttr("a", B_INT32_TYPE, 0, "ab", 2), 2);
    std::string raw;
    ASSERT_TRUE(ReadRawAttr(path, "a", &raw));
    EXPECT_EQ(raw, TypeBytes(B_INT32_TYPE) + "ab");
}

TEST_F(NodeAttrTest, WriteAtOffsetPatchesExtendsAndZeroFillsGaps) {
    ASSERT_EQ(node.WriteAttr("a", B_RAW_TYPE, 0, "abcdef", 6), 6);
    // Patch inside: the bytes beyond stay.
    ASSERT_EQ(node.WriteAttr("a", B_RAW_TYPE, 2, "XY", 2), 2);
    EXPECT_EQ(ReadData(node, "a"), "abXYef");
    // Overlapping the end: extends.
    ASSERT_EQ(node.WriteAttr("a", B_RAW_TYPE, 5, "123", 3), 3);
    EXPECT_EQ(ReadData(node, "a"), "abXYe123");
    // Past the end: the gap is zero-filled.
    ASSERT_EQ(node.WriteAttr("a", B_RAW_TYPE, 10, "Z", 1), 1);
    EXPECT_EQ(ReadData(node, "a"), std::string("abXYe123\0\0Z", 11));
    // At an offset into an attribute that does not exist yet.
    ASSERT_EQ(node.WriteAttr("b", B_INT32_TYPE, 3, "q", 1), 1);
    std::string raw;
    ASSERT_TRUE(ReadRawAttr(path, "b", &raw));
    EXPECT_EQ(raw, TypeBytes(B_INT32_TYPE) + std::string("\0\0\0q", 4));
}

TEST_F(NodeAttrTest, ReadsFromAnOffsetAndStopsAtTheEnd) {
    ASSERT_EQ(node.WriteAttr("a", B_RAW_TYPE, 0, "abcdef", 6), 6);
    EXPECT_EQ(ReadData(node, "a", 2, 3), "cde");
    EXPECT_EQ(ReadData(node, "a", 4), "ef");
    // Starting at the end or far beyond it reads zero bytes and is not an error; ReadData would
    // fail on a negative result.
    EXPECT_EQ(ReadData(node, "a", 6), "");
    EXPECT_EQ(ReadData(node, "a", 100), "");
}

TEST_F(NodeAttrTest, ListsEveryUserNameAndRewinds) {
    ASSERT_EQ(node.WriteAttr("MAIL:to", B_STRING_TYPE, 0, "x", 2), 2);
    ASSERT_EQ(node.WriteAttr("MAIL:cc", B_STRING_TYPE, 0, "y", 2), 2);
    // Written by another tool, shorter than a type code: listed, read as raw data.
    ASSERT_EQ(setxattr(path.c_str(), "user.short", "ab", 2, 0), 0);

    auto listAll = [&] {
        std::vector<std::string> names;
        char name[B_ATTR_NAME_LENGTH];
        while (node.GetNextAttrName(name) == B_OK)
            names.push_back(name);
        // The system promises no order for attribute names, so they are sorted before comparing.
        std::sort(names.begin(), names.end());
        return names;
    };
    std::vector<std::string> expected = {"MAIL:cc", "MAIL:to", "short"};
    EXPECT_EQ(listAll(), expected);
    char name[B_ATTR_NAME_LENGTH];
    // A finished listing stays at its end; only RewindAttrs lets the second listAll see the names
    // again.
    EXPECT_EQ(node.GetNextAttrName(name), B_ENTRY_NOT_FOUND);
    ASSERT_EQ(node.RewindAttrs(), B_OK);
    EXPECT_EQ(listAll(), expected);

    attr_info info;
    ASSERT_EQ(node.GetAttrInfo("short", &info), B_OK);
    // Two bytes cannot hold a four-byte type code, so the whole value counts as data and its size
    // is 2, not a negative number.
    EXPECT_EQ(info.type, B_RAW_TYPE);
    EXPECT_EQ(info.size, 2);
    EXPECT_EQ(ReadData(node, "short"), "ab");
}

TEST_F(NodeAttrTest, RemoveAndMissingAttributesCarryTheirErrno) {
    ASSERT_EQ(node.WriteAttr("gone", B_STRING_TYPE, 0, "x", 2), 2);
    ASSERT_EQ(node.RemoveAttr("gone"), B_OK);
    std::string raw;
    EXPECT_FALSE(ReadRawAttr(path, "gone", &raw));

    char buffer[8];
    attr_info info;
    BString text;
    // Each call on a missing attribute must carry ENODATA, whether it returns a status or a byte
    // count.
    EXPECT_EQ(errno_from_status(node.RemoveAttr("gone")), ENODATA);
    EXPECT_EQ(errno_from_status(
                  static_cast<status_t>(node.ReadAttr("gone", B_STRING_TYPE, 0, buffer, 8))),
              ENODATA);
    EXPECT_EQ(errno_from_status(node.GetAttrInfo("gone", &info)), ENODATA);
    EXPECT_EQ(errno_from_status(node.ReadAttrString("gone", &text)), ENODATA);
}

TEST_F(NodeAttrTest, StringHelpersKeepTheNul) {
    BString subject("Re: lunch");
    ASSERT_EQ(node.WriteAttrString("MAIL:subject", &subject), B_OK);
    std::string raw;
    ASSERT_TRUE(ReadRawAttr(path, "MAIL:subject", &raw));
    // Nine characters are stored as ten bytes, the NUL included.
    EXPECT_EQ(raw, TypeBytes(B_STRING_TYPE) + std::string("Re: lunch", 10));

    BString back;
    ASSERT_EQ(node.ReadAttrString("MAIL:subject", &back), B_OK);
    EXPECT_STREQ(back.String(), "Re: lunch");
    // Reading drops the stored NUL, so the length is 9 and not 10.
    EXPECT_EQ(back.Length(), 9);

    // A value stored without its NUL is taken whole.
    ASSERT_EQ(node.WriteAttr("bare", B_STRING_TYPE, 0, "abc", 3), 3);
    // Without a NUL at the end, no byte may be dropped: all three characters stay.
    ASSERT_EQ(node.ReadAttrString("bare", &back), B_OK);
    EXPECT_STREQ(back.String(), "abc");
}

TEST(NodeAttrErrors, UnsetNodeAndBadArgumentsFailWithoutTouchingFiles) {
    // Switched back on in the last line of the test. Only EXPECT checks stand between the two
    // calls, because a failed ASSERT would return early and leave the setting off.
    set_attribute_warnings(false);
    BNode unset;
    char name[B_ATTR_NAME_LENGTH];
    EXPECT_EQ(unset.InitCheck(), B_NO_INIT);
    EXPECT_EQ(unset.WriteAttr("a", B_RAW_TYPE, 0, "x", 1), B_NO_INIT);
    EXPECT_EQ(unset.GetNextAttrName(name), B_NO_INIT);

    TempDir dir;
    WriteFile(dir / "f", "");
    BNode node((dir / "f").c_str());
    // An empty name, a negative offset and a null buffer with a nonzero size are each refused, and
    // the empty list below shows that nothing was stored before the refusal.
    EXPECT_EQ(node.WriteAttr("", B_RAW_TYPE, 0, "x", 1), B_BAD_VALUE);
    EXPECT_EQ(node.WriteAttr("a", B_RAW_TYPE, -1, "x", 1), B_BAD_VALUE);
    EXPECT_EQ(node.WriteAttr("a", B_RAW_TYPE, 0, nullptr, 1), B_BAD_VALUE);
    EXPECT_TRUE(quilltest::ListAttrNames(dir / "f").empty());

    BNode missing((dir / "nothing").c_str());
    // A path that does not exist keeps its own reason, unlike a node that was never set.
    EXPECT_EQ(missing.InitCheck(), B_ENTRY_NOT_FOUND);
    set_attribute_warnings(true);
}

TEST(NodeAttrErrors, NodeOnADirectoryHoldsAttributesToo) {
    TempDir dir;
    BNode node(dir.path().c_str());
    ASSERT_EQ(node.InitCheck(), B_OK);
    ASSERT_EQ(node.WriteAttr("folder", B_INT32_TYPE, 0, "abcd", 4), 4);
    std::string raw;
    ASSERT_TRUE(ReadRawAttr(dir.path(), "folder", &raw));
    EXPECT_EQ(raw, TypeBytes(B_INT32_TYPE) + "abcd");
}

} // namespace
