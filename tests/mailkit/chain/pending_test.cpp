// Which files of a queue folder wait to be sent.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mailkit/chain/outbound_queue.h"
#include "platform/storage/node.h"
#include "tests/common/testing.h"

namespace {

using quilltest::TempDir;

// Writes the status with its terminating NUL, so "Sent" is five bytes. A failed ASSERT here
// returns from this helper only; the calling test runs on.
void SetStatus(const std::string& path, const std::string& status) {
    BNode node(path.c_str());
    ASSERT_EQ(node.WriteAttr("MAIL:status", B_STRING_TYPE, 0, status.c_str(), status.size() + 1),
              (ssize_t)status.size() + 1);
}

TEST(PendingTest, EveryVisibleMessageNotMarkedSentIsPending) {
    TempDir queue;
    const std::string message = "Subject: x\n\nbody\n";
    struct Case {
        const char* name;
        const char* status; // null: none
        bool pending;
    } cases[] = {
        {"a pending", "Pending", true},
        {"b failed once", "Error", true},
        {"c no status", nullptr, true},
        {"d sent", "Sent", false},
        {".e hidden", "Pending", false},
        {".queue-Ab12Cd", nullptr, false}, // a message still being queued
    };
    for (const Case& c : cases) {
        quilltest::WriteFile(queue / c.name, message);
        if (c.status != nullptr)
            SetStatus(queue / c.name, c.status);
    }
    // A "Sent" of another type is not the mark of a sent message.
    quilltest::WriteFile(queue / "f status of another type", message);
    BNode other((queue / "f status of another type").c_str());
    // The five bytes match what SetStatus stores for "Sent"; only the type code differs.
    other.WriteAttr("MAIL:status", B_MIME_STRING_TYPE, 0, "Sent", 5);
    // Not messages: the empty file that holds a name for an instant, a link, a folder.
    quilltest::WriteFile(queue / "g reserved", "");
    // The link leads to a message that is pending itself, so following it would list that message
    // twice.
    ASSERT_EQ(symlink((queue / "a pending").c_str(), (queue / "h link").c_str()), 0);
    ASSERT_EQ(mkdir((queue / "i folder").c_str(), 0700), 0);

    // The list is compared in order, not as a set. The letters at the start of the names make the
    // table order, followed by the f file, also the order by name: a, b, c, f.
    std::vector<std::string> want;
    for (const Case& c : cases) {
        EXPECT_EQ(IsPendingMessage(queue / c.name), c.pending) << c.name;
        if (c.pending)
            want.push_back(queue / c.name);
    }
    want.push_back(queue / "f status of another type");
    std::vector<std::string> pending;
    std::string error;
    ASSERT_EQ(ListPendingMessages(queue.path(), &pending, &error), B_OK) << error;
    EXPECT_EQ(pending, want);
}

TEST(PendingTest, AMissingQueueHoldsNothingAndAnUnreadableOneSaysWhy) {
    TempDir root;
    // The leftover entry shows that the list is emptied even when there is no folder to read.
    std::vector<std::string> pending = {"stale"};
    std::string error;
    EXPECT_EQ(ListPendingMessages(root / "never-made", &pending, &error), B_OK);
    EXPECT_TRUE(pending.empty());

    // A regular file in the folder's place cannot be read as a directory, and the system's text
    // for that must reach the error.
    quilltest::WriteFile(root / "plain", "x");
    EXPECT_NE(ListPendingMessages(root / "plain", &pending, &error), B_OK);
    EXPECT_NE(error.find("Not a directory"), std::string::npos) << error;
}

} // namespace
