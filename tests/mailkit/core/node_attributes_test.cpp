/*
 * Checks that streaming a BNode into a BMessage turns the node's stored attributes into fields of
 * the same name and type. The first test writes six attributes of five types to a file and reads
 * each back from the message; the second covers a file without attributes and a node that was
 * never set to one.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "mailkit/mail_util.h"
#include "platform/storage/node.h"
#include "tests/common/testing.h"

namespace {

TEST(NodeToMessage, EveryAttributeWithItsType) {
    quilltest::TempDir dir;
    const std::string path = dir / "message";
    quilltest::WriteFile(path, "Subject: x\r\n\r\n");

    BNode node(path.c_str());
    ASSERT_EQ(node.InitCheck(), B_OK);
    const int32 flags = 2;
    const int32 when = 820631134;
    ASSERT_GT(node.WriteAttr("MAIL:subject", B_STRING_TYPE, 0, "Lunch", 6), 0);
    // Stored without a terminating nul, unlike the subject, whose six bytes are five letters and
    // the nul. FindString must give a proper C string for both.
    ASSERT_GT(node.WriteAttr("MAIL:raw", B_STRING_TYPE, 0, "no nul", 6), 0);
    ASSERT_GT(node.WriteAttr("MAIL:flags", B_INT32_TYPE, 0, &flags, sizeof flags), 0);
    ASSERT_GT(node.WriteAttr("MAIL:when", B_TIME_TYPE, 0, &when, sizeof when), 0);
    ASSERT_GT(node.WriteAttr("BEOS:TYPE", B_MIME_STRING_TYPE, 0, "text/x-email", 13), 0);
    // A write of zero bytes returns 0 when it succeeds, so only a negative result counts as
    // failure here.
    ASSERT_GE(node.WriteAttr("MAIL:empty", B_RAW_TYPE, 0, "", 0), 0);

    BMessage message;
    node >> message;

    EXPECT_EQ(message.CountNames(B_ANY_TYPE), 6);
    EXPECT_STREQ(message.FindString("MAIL:subject"), "Lunch");
    EXPECT_STREQ(message.FindString("MAIL:raw"), "no nul");

    const void* data = nullptr;
    ssize_t size = 0;
    ASSERT_EQ(message.FindData("MAIL:flags", B_INT32_TYPE, &data, &size), B_OK);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(memcmp(data, &flags, 4), 0);
    ASSERT_EQ(message.FindData("MAIL:when", B_TIME_TYPE, &data, &size), B_OK);
    ASSERT_EQ(size, 4);
    EXPECT_EQ(memcmp(data, &when, 4), 0);
    ASSERT_EQ(message.FindData("BEOS:TYPE", B_MIME_STRING_TYPE, &data, &size), B_OK);
    // Compared over all 13 bytes, so the nul after the 12 characters must have been kept as data.
    EXPECT_EQ(std::string(static_cast<const char*>(data), size), std::string("text/x-email", 13));
    ASSERT_EQ(message.FindData("MAIL:empty", B_RAW_TYPE, &data, &size), B_OK);
    EXPECT_EQ(size, 0);
}

TEST(NodeToMessage, NodeWithoutAttributesAddsNothing) {
    quilltest::TempDir dir;
    const std::string path = dir / "plain";
    quilltest::WriteFile(path, "text");
    BNode node(path.c_str());
    BMessage message;
    node >> message;
    EXPECT_TRUE(message.IsEmpty());

    // The message is still empty from the check above, so a node with no file behind it must leave
    // it that way.
    BNode unset;
    unset >> message;
    EXPECT_TRUE(message.IsEmpty());
}

} // namespace
