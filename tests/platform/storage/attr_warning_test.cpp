// The notice when attributes cannot be stored: one line per cause.
#include <cerrno>
#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/storage/attr_warning.h"
#include "platform/storage/entry.h"
#include "platform/storage/node.h"
#include "tests/common/testing.h"

namespace {

using quilltest::SplitLines;
using quilltest::TempDir;

// Sends the notices to a memory stream and gives each test a file to write attributes on. The
// switch, the output and the list of reported causes belong to the whole process, not to a node,
// so they are set up anew for each test.
class AttrWarningTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Without this a cause reported by an earlier test would stay silent in the next one.
        reset_attribute_warnings();
        set_attribute_warnings(true);
        set_attribute_warning_output(notices.stream());
        path = dir / "message";
        quilltest::WriteFile(path, "x");
        ASSERT_EQ(node.SetTo(path.c_str()), B_OK);
    }
    void TearDown() override {
        // The stream belongs to notices, which is destroyed after TearDown, so the warning code
        // must not keep it.
        set_attribute_warning_output(nullptr);
        reset_attribute_warnings();
    }

    quilltest::MemoryStream notices;
    TempDir dir;
    std::string path;
    BNode node;
    // Larger than any file system stores in one attribute.
    std::string huge = std::string(64 * 1024, 'x');
};

TEST_F(AttrWarningTest, ReportsEachCauseOnceWithAttributeFileAndReason) {
    ssize_t first = node.WriteAttr("MAIL:to", B_STRING_TYPE, 0, huge.data(), huge.size());
    // Another attribute but the same cause: the write fails with the same status and adds no line,
    // so only "MAIL:to" is named.
    ssize_t second = node.WriteAttr("MAIL:cc", B_STRING_TYPE, 0, huge.data(), huge.size());
    std::string err = notices.Text();

    ASSERT_LT(first, 0);
    EXPECT_EQ(second, first);
    int error = errno_from_status(static_cast<status_t>(first));
    // Which of the two errors comes back depends on the file system below the temporary folder.
    EXPECT_TRUE(error == E2BIG || error == ENOSPC) << status_text(static_cast<status_t>(first));
    std::vector<std::string> lines = SplitLines(err);
    ASSERT_EQ(lines.size(), 1u) << err;
    EXPECT_EQ(lines[0], "warning: attribute \"MAIL:to\" could not be stored on \"" + path +
                            "\": " + status_text(static_cast<status_t>(first)) +
                            " (further attributes that fail for the same reason are not reported)");
}

TEST_F(AttrWarningTest, ADifferentCauseGetsItsOwnLine) {
    // Linux refuses user attributes on a symbolic link itself.
    std::string link = dir / "link";
    ASSERT_EQ(symlink("message", link.c_str()), 0);
    // Names the link itself, not its target, so the write through linkNode meets the refusal for
    // links.
    BEntry entry(link.c_str());
    BNode linkNode(&entry);
    ASSERT_EQ(linkNode.InitCheck(), B_OK);

    ssize_t big = node.WriteAttr("MAIL:to", B_STRING_TYPE, 0, huge.data(), huge.size());
    ssize_t onLink = linkNode.WriteAttr("MAIL:subject", B_STRING_TYPE, 0, "s", 2);
    // Repeats the cause of "MAIL:subject", and the next write repeats that of "MAIL:to". Four
    // failures with two causes therefore give two lines.
    linkNode.WriteAttr("MAIL:from", B_STRING_TYPE, 0, "f", 2);
    node.WriteAttr("MAIL:reply", B_STRING_TYPE, 0, huge.data(), huge.size());
    std::string err = notices.Text();

    ASSERT_LT(big, 0);
    ASSERT_LT(onLink, 0);
    // The test needs two different errors; with equal ones there would be a single cause and a
    // single line.
    ASSERT_NE(big, onLink);
    std::vector<std::string> lines = SplitLines(err);
    ASSERT_EQ(lines.size(), 2u) << err;
    EXPECT_NE(lines[0].find("\"MAIL:to\""), std::string::npos);
    EXPECT_NE(lines[1].find("\"MAIL:subject\" could not be stored on \"" + link +
                            "\": " + status_text(static_cast<status_t>(onLink))),
              std::string::npos)
        << lines[1];
}

TEST_F(AttrWarningTest, SilentWhenDisabledAndForSuccessfulWrites) {
    set_attribute_warnings(false);
    // Turning the notices off changes only the reporting; the write still returns its error.
    EXPECT_LT(node.WriteAttr("MAIL:to", B_STRING_TYPE, 0, huge.data(), huge.size()), 0);
    set_attribute_warnings(true);
    // The size of 3 counts the closing zero byte of "ok". Notices are on again here, so the empty
    // text also shows that a successful write reports nothing.
    EXPECT_EQ(node.WriteAttr("MAIL:cc", B_STRING_TYPE, 0, "ok", 3), 3);
    EXPECT_EQ(notices.Text(), "");
}

} // namespace
