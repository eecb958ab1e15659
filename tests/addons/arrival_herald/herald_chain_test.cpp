// Arrival Herald at the end of a real chain: `mailchain run` over a batch of messages, the
// add-on's log line in the status output and the alerts, which without a desktop go to the
// user's log and not to standard error. Only what the chain filed is announced.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <linux/fs.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"

namespace {

using quilltest::Contains;
using quilltest::ListDir;
using quilltest::RunResult;

const char* const kFixtures = QUILL_FIXTURE_DIR "/arrival_herald/incoming";

class HeraldChain : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(mkdir((root / "incoming").c_str(), 0755), 0);
        quilltest::CopyFiles(kFixtures, root / "incoming");
        // "Log Window" (0x20) and "Central Alert" (0x08).
        HomeChain(40).Write(ChainFile());
    }

    std::string ChainFile() const { return root / "config/chains/home.toml"; }
    // Chain "Home": Header Reader, then Arrival Herald with `methods`, filing into `inbox`.
    quilltest::ChainText HomeChain(int methods, const std::string& inbox = "mail/inbox") const {
        quilltest::ChainText chain("Home", 5);
        chain.Inbox(root / inbox).Stage("Header Reader").Stage("Arrival Herald");
        chain.Set("notification_method", methods);
        return chain;
    }

    RunResult Mailchain(const std::vector<std::string>& args, const std::string& input = "") {
        return quilltest::Mailchain(args, root.path(), root.path(), input);
    }

    // The lines of the user's log without their time and program.
    std::vector<std::string> Logged() {
        std::vector<std::string> texts;
        for (const std::string& line :
             quilltest::SplitLines(quilltest::ReadFile(root / "state/quillmail/deliveries.log"))) {
            size_t mark = line.find(": ");
            texts.push_back(mark == std::string::npos ? line : line.substr(mark + 2));
        }
        return texts;
    }

    quilltest::TempDir root;
};

TEST_F(HeraldChain, EachRunEndsWithTheCountInTheStatusAndTheDaemonsAlertInTheLog) {
    const RunResult batch = Mailchain({"run", "Home", root / "incoming"});
    ASSERT_EQ(batch.exitStatus, 0) << batch.out << batch.err;
    EXPECT_EQ(ListDir(root / "mail/inbox").size(), 3u);
    EXPECT_EQ(quilltest::SplitLines(batch.out), std::vector<std::string>{"3 new messages"});
    EXPECT_EQ(batch.err, "");
    EXPECT_EQ(Logged(), std::vector<std::string>{"[Mail Daemon] 3 new messages on Home [OK]"});

    // A run of its own counts from zero, and one message takes no plural.
    quilltest::WriteFile(root / "incoming/04-late.eml",
                         "From: Dan <dan@example.org>\nSubject: Late\n\nSorry.\n");
    const RunResult single = Mailchain({"run", "Home", root / "incoming/04-late.eml"});
    ASSERT_EQ(single.exitStatus, 0) << single.out << single.err;
    EXPECT_EQ(quilltest::SplitLines(single.out), std::vector<std::string>{"1 new message"});
    EXPECT_EQ(single.err, "");
    ASSERT_EQ(Logged().size(), 2u);
    EXPECT_EQ(Logged()[1], "[Mail Daemon] 1 new message on Home [OK]");
}

// A transfer agent takes anything on a delivery's standard error for a failure and delivers the
// message again: a filed message says nothing there unless asked to.
TEST_F(HeraldChain, DeliverSaysNothingOnStandardErrorUnlessVerbose) {
    HomeChain(0x02 | 0x08 | 0x20).Write(ChainFile());
    const std::string message = "From: Ann <ann@example.org>\nSubject: Weekly deals\n\nHi.\n";
    const RunResult quiet = Mailchain({"deliver", "Home"}, message);
    ASSERT_EQ(quiet.exitStatus, 0) << quiet.err;
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quilltest::SplitLines(quiet.out), std::vector<std::string>{"1 new message"});
    const std::vector<std::string> alerts = {"[New Messages] You have 1 new message for Home. [OK]",
                                             "[Mail Daemon] 1 new message on Home [OK]"};
    EXPECT_EQ(Logged(), alerts);

    const RunResult verbose = Mailchain({"deliver", "-v", "Home"}, message);
    ASSERT_EQ(verbose.exitStatus, 0) << verbose.err;
    // The daemon's alert comes from its own thread: the lines in any order.
    std::vector<std::string> said = quilltest::SplitLines(verbose.err);
    std::sort(said.begin(), said.end());
    ASSERT_EQ(said.size(), 3u) << verbose.err;
    EXPECT_EQ(std::vector<std::string>(said.begin(), said.begin() + 2),
              (std::vector<std::string>{alerts[1], alerts[0]}));
    EXPECT_TRUE(Contains(said[2], "mailchain: filed " + root.path() + "/mail/inbox/Weekly deals"))
        << said[2];
    EXPECT_EQ(Logged().size(), 4u);
}

TEST_F(HeraldChain, OnlyFiledMessagesAreAnnounced) {
    quilltest::WriteFile(root / "plain-file", "a file where the inbox's folder would go");
    struct Case {
        const char* what;
        const char* inbox;
        std::vector<std::string> args; // after "Home"; input for deliver
        int status;
        std::vector<std::string> out;
    };
    const std::string one = "From: Ann <ann@example.org>\nSubject: One\n\nHi.\n";
    const Case cases[] = {
        {"run, no inbox can be made", "plain-file/in", {"run", root / "incoming"}, 1, {}},
        {"deliver, no inbox can be made", "plain-file/in", {"deliver"}, 75, {}},
        // The first folder's message is filed but its original cannot be removed: undone.
        {"run, one original stays",
         "mail/inbox",
         {"run", root / "stuck", root / "incoming/01-tickets.eml"},
         1,
         {"1 new message"}},
    };
    quilltest::WriteFileIn(root / "stuck/m1", one);
    quilltest::InodeFlag appendOnly(root / "stuck", FS_APPEND_FL);
    ASSERT_TRUE(appendOnly.Set()) << appendOnly.Why();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HomeChain(0x08 | 0x20, c.inbox).Write(ChainFile());
        std::vector<std::string> args = {c.args[0], "Home"};
        args.insert(args.end(), c.args.begin() + 1, c.args.end());
        const RunResult result = Mailchain(args, c.args[0] == "deliver" ? one : "");
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_EQ(quilltest::SplitLines(result.out), c.out);
        std::vector<std::string> expected;
        if (!c.out.empty())
            expected.push_back("[Mail Daemon] " + c.out[0] + " on Home [OK]");
        EXPECT_EQ(Logged(), expected);
        std::filesystem::remove(root / "state/quillmail/deliveries.log");
    }
    EXPECT_EQ(ListDir(root / "stuck"), std::vector<std::string>{"m1"});
    EXPECT_EQ(ListDir(root / "mail/inbox").size(), 1u);
}

} // namespace
