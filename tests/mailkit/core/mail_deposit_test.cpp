#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "mailkit/mail_deposit.h"
#include "tests/common/testing.h"

namespace {

using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::WriteFile;

// A new file shows under a name only once deposited, whichever kind it is; one that is dropped
// leaves nothing behind.
TEST(MailDeposit, NewFilesShowOnlyOnceDepositedAndDroppedOnesLeaveNothing) {
    quilltest::TempDir work;
    MailDeposit deposit(DepositSync::kEach);
    DepositFolder* folder = nullptr;
    std::string why;
    ASSERT_EQ(deposit.OpenFolder(work / "made/box", &folder, &why), B_OK) << why;
    for (bool hidden : {false, true}) {
        SCOPED_TRACE(hidden ? "hidden" : "unnamed");
        {
            DepositFile dropped;
            ASSERT_EQ(hidden ? dropped.OpenHidden(*folder, ".test-") : dropped.OpenUnnamed(*folder),
                      B_OK);
            ASSERT_EQ(dropped.File().Write("part", 4), 4);
        }
        EXPECT_EQ(ListDir(work / "made/box"), std::vector<std::string>{});

        DepositFile file;
        ASSERT_EQ(hidden ? file.OpenHidden(*folder, ".test-") : file.OpenUnnamed(*folder), B_OK);
        ASSERT_EQ(file.File().Write("whole", 5), 5);
        EXPECT_EQ(ListDir(work / "made/box").size(), hidden ? 1u : 0u);
        BString name;
        ASSERT_EQ(deposit.Deposit(file, *folder, "m", "", &name, &why), B_OK) << why;
        EXPECT_EQ(file.Path(), work / ("made/box/" + std::string(name.String())));
        EXPECT_EQ(ReadFile(file.Path()), "whole");
        unlink(file.Path().c_str());
        EXPECT_EQ(ListDir(work / "made/box"), std::vector<std::string>{});
    }
}

// Deferred, a message is under both names until the commit, which removes the sources in order
// and reports each deposit; a source that cannot be removed takes its new name back.
TEST(MailDeposit, DeferredDepositsKeepTheirSourcesUntilTheCommit) {
    quilltest::TempDir work;
    mkdir((work / "in").c_str(), 0755);
    WriteFile(work / "in/a", "first");
    WriteFile(work / "in/b", "second");
    MailDeposit deposit(DepositSync::kDeferred);
    DepositFolder* folder = nullptr;
    std::string why;
    ASSERT_EQ(deposit.OpenFolder(work / "box", &folder, &why), B_OK) << why;
    for (const char* source : {"in/a", "in/b"}) {
        BFile message((work / source).c_str(), B_READ_ONLY);
        BString name;
        ASSERT_EQ(deposit.DepositLink(message, work / source, *folder, "m", &name, &why), B_OK)
            << why;
    }
    EXPECT_EQ(ListDir(work / "box"), (std::vector<std::string>{"m", "m 1"}));
    EXPECT_EQ(ListDir(work / "in"), (std::vector<std::string>{"a", "b"}));
    // The second source's folder refuses the removal, as one of another user would.
    ASSERT_EQ(rename((work / "in/b").c_str(), (work / "b").c_str()), 0);
    mkdir((work / "in/b").c_str(), 0755);

    std::vector<MailDeposit::Committed> committed = deposit.Commit();
    ASSERT_EQ(committed.size(), 2u);
    EXPECT_EQ(committed[0].status, B_OK) << committed[0].reason;
    EXPECT_EQ(committed[0].source, work / "in/a");
    EXPECT_EQ(committed[0].filed, work / "box/m");
    EXPECT_NE(committed[1].status, B_OK);
    EXPECT_NE(committed[1].reason.find("cannot remove " + (work / "in/b")), std::string::npos)
        << committed[1].reason;
    EXPECT_EQ(ListDir(work / "box"), std::vector<std::string>{"m"});
    EXPECT_EQ(ReadFile(work / "box/m"), "first");
    EXPECT_TRUE(deposit.Commit().empty());
}

} // namespace
