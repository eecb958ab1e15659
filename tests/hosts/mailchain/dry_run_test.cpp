// mailchain deliver/run --dry-run: what each stage decided and where the message would go,
// with the exit status of the real delivery, and nothing changed anywhere.
#include <algorithm>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "tests/common/chain_test_util.h"
#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"

namespace {

using quilltest::ChainText;
using quilltest::Contains;
using quilltest::ListDir;
using quilltest::RunResult;
using quilltest::TempDir;
using quilltest::WriteFileIn;

// The file name expected for lunch.eml: its subject without the "Re: ", a time of 14 digits, and
// the sender's name without the address.
const char kLunchName[] = "Lunch plans 20261220120000 Ann Example";

// Configuration, home and incoming mail all lie under one fresh root for each test, so a single
// walk of that root shows whether a dry run left a file there.
class DryRunTest : public ::testing::Test {
  protected:
    std::string Home() const { return root / "home"; }

    RunResult Mailchain(const std::vector<std::string>& args, const std::string& input = "") {
        return quilltest::Mailchain(args, root.path(), Home(), input, CHAIN_TEST_MODULE_DIR);
    }

    // Everything under the root but the chain file and `kept`.
    std::vector<std::string> FilesMade(const std::string& kept = "") const {
        std::vector<std::string> files;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root.path())) {
            const std::string path = entry.path().string();
            // Directories are not reported, so a new empty folder has to be checked for
            // separately. `kept` is matched as a plain string prefix; without the test for empty
            // it would match every path and the list would come out empty each time.
            if (!entry.is_directory() && path != root / "config/chains/home.toml" &&
                (kept.empty() || path.compare(0, kept.size(), kept) != 0))
                files.push_back(path);
        }
        return files;
    }

    TempDir root;
};

// Each case writes its own chain file, runs one dry delivery and compares the exit status, the
// chosen lines and the files left behind. The Answer Stage's "answer" setting decides the outcome:
// 0 lets the message go on, while -1 stops it and is printed back as 0xffffffff, the same 32 bits
// unsigned.
TEST_F(DryRunTest, ReportsEachStageAndExitsAsTheDeliveryWould) {
    const std::string lunch = chaintest::FixtureText("lunch.eml");
    const std::string mail = root / "home/mail";
    struct Case {
        const char* name;
        // Relative to the home directory: "mail/in" is expected in the output as the home path
        // followed by /mail/in.
        std::string inbox;
        // The settings of the Answer Stage after Header Reader, as TOML values.
        std::vector<std::pair<std::string, std::string>> answerStage;
        std::string input;
        // Deleting a message counts as success and gives 0. A stage's error and an inbox that
        // cannot be made both give 75, and empty input gives 65.
        int exitStatus;
        // An empty list, as for the empty input, leaves only the exit status and the files to be
        // checked.
        std::vector<std::string> lines; // among the lines printed
    } cases[] = {
        {"every decision",
         "mail/in",
         {{"destination", "\"mail/elsewhere\""},
          {"status", "\"Read\""},
          {"flags", "\"spam-ish\""},
          {"show", "\"hello\""},
          {"answer", "0"}},
         lunch,
         0,
         {"standard input: subject \"Re: Lunch plans\", from \"Ann Example\" <ann@example.org>",
          "  1. Header Reader: add 8 header fields",
          "  2. Answer Stage (answers 0): move to " + mail +
              "/elsewhere; set the status to \"Read\"; set MAIL:filter_flags to \"spam-ish\"; "
              "show \"hello\"",
          "  would be filed as " + mail + "/elsewhere/" + kLunchName +
              " with the status \"Read\""}},
        {"nothing decided",
         "mail/in",
         {{"answer", "0"}},
         lunch,
         0,
         {"  2. Answer Stage (answers 0): no action",
          "  would be filed as " + mail + "/in/" + kLunchName + " with the status \"New\""}},
        {"deleted",
         "mail/in",
         {{"answer", "-2147450872"}},
         lunch,
         0,
         {"  2. Answer Stage (answers -2147450872): delete the message",
          "  would be deleted by \"Answer Stage\""}},
        {"stopped by an error",
         "mail/in",
         {{"answer", "-1"}},
         lunch,
         75,
         {"  2. Answer Stage (answers -1): stop the message: answered General error "
          "(0xffffffff)",
          "  would not be filed: \"Answer Stage\" answered General error (0xffffffff)"}},
        {"inbox under a file",
         "blocker/in",
         {{"answer", "0"}},
         lunch,
         75,
         {"  would not be filed: cannot make the folder " + Home() +
          "/blocker/in: Not a directory"}},
        {"empty input", "mail/in", {{"answer", "0"}}, "", 65, {}},
    };
    // A regular file in the place of a parent folder makes blocker/in impossible to create,
    // whatever the user's permissions. It is written once and stays for all the cases, so each of
    // them expects it as the one file found.
    WriteFileIn(Home() + "/blocker", "a file where a folder would be");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChainText chain("Home", 1);
        chain.Inbox(c.inbox).Stage("Header Reader").Stage("Answer Stage");
        // The values go in as raw TOML, which is why strings in the table carry their own quotes
        // and numbers do not. The calls follow the second Stage call, so the settings belong to
        // the Answer Stage.
        for (const auto& [key, value] : c.answerStage)
            chain.RawSet(key, value);
        chain.Write(root / "config/chains/home.toml");
        RunResult result = Mailchain({"deliver", "--dry-run", "Home"}, c.input);
        EXPECT_EQ(result.exitStatus, c.exitStatus) << result.out << result.err;
        std::vector<std::string> lines = quilltest::SplitLines(result.out);
        // Whole lines are compared, so extra words at either end of a line fail the case; the
        // order of the lines is not checked.
        for (const std::string& line : c.lines)
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n"
                                                                                << result.out;
        // Nothing filed, kept or logged: the only file is the one that was there.
        EXPECT_EQ(FilesMade(), std::vector<std::string>{Home() + "/blocker"});
        // Catches a mail folder made but left empty, which FilesMade would pass over.
        EXPECT_FALSE(std::filesystem::exists(mail));
    }
}

TEST_F(DryRunTest, RunLeavesEveryFileAndFailsWhereTheRunWould) {
    ChainText("Home", 1)
        .Inbox("mail/in")
        .Stage("Answer Stage")
        .Set("answer", -1)
        .Write(root / "config/chains/home.toml");
    const std::string incoming = root / "incoming";
    WriteFileIn(incoming + "/1.lunch", chaintest::FixtureText("lunch.eml"));
    WriteFileIn(incoming + "/2.nosubject", chaintest::FixtureText("nosubject.eml"));
    // The link leads to a good message, so it can only be skipped for being a link, not for what
    // it points to.
    std::filesystem::create_symlink(incoming + "/1.lunch", incoming + "/3.link");
    RunResult result = Mailchain({"run", "--dry-run", "Home", incoming});
    EXPECT_EQ(result.exitStatus, 1) << result.out << result.err;
    EXPECT_TRUE(Contains(result.out, incoming + "/1.lunch: subject \"Re: Lunch plans\""))
        << result.out;
    EXPECT_TRUE(Contains(result.out, incoming + "/2.nosubject:")) << result.out;
    // The comparison is exact: the skipped link is the only thing told on standard error, and the
    // two stopped messages add nothing there.
    EXPECT_EQ(result.err, "mailchain: " + incoming + "/3.link: skipped, a symbolic link\n");
    EXPECT_EQ(ListDir(incoming), (std::vector<std::string>{"1.lunch", "2.nosubject", "3.link"}));
    // The listing proves only that the names are still there; this also shows that the content of
    // the first message was not rewritten.
    EXPECT_EQ(quilltest::ReadFile(incoming + "/1.lunch"), chaintest::FixtureText("lunch.eml"));
    EXPECT_EQ(FilesMade(incoming), std::vector<std::string>{});
}

} // namespace
