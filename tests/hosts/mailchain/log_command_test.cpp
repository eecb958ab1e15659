// The delivery log as mailchain writes it, a line for every message that a chain handled, and
// `mailchain log`, which shows it.
#include <algorithm>
#include <filesystem>

#include <gtest/gtest.h>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"

namespace {

using quilltest::Contains;
using quilltest::RunResult;
using quilltest::SplitLines;
using quilltest::TempDir;
using quilltest::WriteFileIn;

// Runs the mailchain program in a temporary root and checks the lines it leaves in the delivery
// log, through its `log` command or by reading the file. A test first writes a chain file, or the
// log itself, and then runs commands against the same root, so log lines add up from one command
// to the next. Shown() cuts the time and process off each line, which lets the expected text be
// compared whole.
class DeliveryLogTest : public ::testing::Test {
  protected:
    std::string Home() const { return root / "home"; }
    std::string Log() const { return root / "state/quillmail/deliveries.log"; }

    RunResult Mailchain(const std::vector<std::string>& args, const std::string& input = "",
                        const std::vector<std::string>& env = {}) {
        quilltest::RunOptions options =
            quilltest::HostRunOptions(root.path(), Home(), input, CHAIN_TEST_MODULE_DIR);
        options.env.insert(options.env.end(), env.begin(), env.end());
        return quilltest::RunProgram("mailchain", args, options);
    }

    // The chain "Home": Header Reader, then an Answer Stage that answers `answer`.
    void WriteChain(int64_t answer, const std::string& inbox = "mail/in") {
        // The file name is the same on each call, so a later call in a test changes the answer and
        // the inbox that the next command loads.
        quilltest::ChainText("Home", 1)
            .Inbox(inbox)
            .Stage("Header Reader")
            .Stage("Answer Stage")
            .Set("answer", answer)
            .Write(root / "config/chains/home.toml");
    }

    // What `mailchain log` shows, without the time and the process of each line.
    std::vector<std::string> Shown(const std::vector<std::string>& env = {}) {
        RunResult log = Mailchain({"log"}, "", env);
        EXPECT_EQ(log.exitStatus, 0) << log.err;
        std::vector<std::string> texts;
        for (const std::string& line : SplitLines(log.out)) {
            // "2026-03-02T00:00:00+0000 mailchain[4]: next day" becomes "next day": the mark is
            // three characters long. A line without the mark is kept whole, so it shows up in the
            // comparison.
            size_t mark = line.find("]: ");
            texts.push_back(mark == std::string::npos ? line : line.substr(mark + 3));
        }
        return texts;
    }

    TempDir root;
};

const char kMessage[] = "From: Ann <ann@example.org>\nSubject: Lunch\n"
                        "Message-ID: <lunch@example.org>\nDate: Sun, 20 Dec 2026 12:00:00 +0000\n"
                        "\nSee you.\n";

TEST_F(DeliveryLogTest, EveryMessageThatAChainHandledHasItsLine) {
    const std::string facts = "chain=\"Home\" message-id=\"<lunch@example.org>\" "
                              "from=\"Ann <ann@example.org>\" subject=\"Lunch\"";
    WriteChain(0);
    ASSERT_EQ(Mailchain({"deliver", "Home"}, kMessage).exitStatus, 0);
    // This is 0x80008008 as a signed 32-bit number. The message is not filed, yet the delivery
    // counts as a success and its line says which stage deleted it.
    WriteChain(-2147450872);
    ASSERT_EQ(Mailchain({"deliver", "Home"}, kMessage).exitStatus, 0);
    WriteChain(0, "blocker/in");
    // A plain file stands where the inbox path needs a folder, so "blocker/in" cannot be made and
    // the delivery ends with 75.
    WriteFileIn(Home() + "/blocker", "");
    ASSERT_EQ(Mailchain({"deliver", "Home"}, kMessage).exitStatus, 75);
    // A run's messages are logged once their batch is settled; the one left in place too.
    WriteChain(0);
    WriteFileIn(root / "incoming/1", kMessage);
    ASSERT_EQ(Mailchain({"run", "Home", root / "incoming"}).exitStatus, 0);
    // A dry run handles nothing.
    ASSERT_EQ(Mailchain({"deliver", "--dry-run", "Home"}, kMessage).exitStatus, 0);

    // Subject, the Date header as 14 digits, then the sender's name. The run files the same
    // message a second time, finds this name taken and adds " 1".
    const std::string name = "Lunch 20261220120000 Ann";
    EXPECT_EQ(
        Shown(),
        (std::vector<std::string>{
            facts + " outcome=filed folder=\"" + Home() + "/mail/in\" name=\"" + name + "\"",
            facts + " outcome=deleted by=\"Answer Stage\"",
            facts + " outcome=not-filed reason=\"cannot make the folder " + Home() +
                "/blocker/in: Not a directory\"",
            facts + " outcome=filed folder=\"" + Home() + "/mail/in\" name=\"" + name + " 1\"",
        }));
}

TEST_F(DeliveryLogTest, TheSettingTurnsTheLinesOffOrTheLogGoesWhereQuillmailLogSays) {
    WriteChain(0);
    ASSERT_EQ(Mailchain({"deliver", "Home"}, kMessage, {"QUILLMAIL_DELIVERY_LOG=off"}).exitStatus,
              0);
    // With the setting off the file is not even created, so an empty log would fail here as well.
    EXPECT_FALSE(std::filesystem::exists(Log()));

    const std::string elsewhere = root / "logs/mail.log";
    const std::vector<std::string> env = {"QUILLMAIL_LOG=" + elsewhere};
    ASSERT_EQ(Mailchain({"deliver", "Home"}, kMessage, env).exitStatus, 0);
    EXPECT_FALSE(std::filesystem::exists(Log()));
    EXPECT_TRUE(Contains(quilltest::ReadFile(elsewhere), "subject=\"Lunch\" outcome=filed"));
    const std::vector<std::string> shown = Shown(env);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_TRUE(Contains(shown[0], "outcome=filed")) << shown[0];
    // Where nothing was logged yet, log says so and shows nothing.
    RunResult none = Mailchain({"log"});
    // This command got no QUILLMAIL_LOG and so looks in the default place, where neither delivery
    // above wrote. That is a success, with the remark kept off standard output.
    EXPECT_EQ(none.exitStatus, 0);
    EXPECT_EQ(none.out, "");
    EXPECT_TRUE(Contains(none.err, "nothing logged yet")) << none.err;
}

TEST_F(DeliveryLogTest, LogSinceShowsTheLinesFromThatTimeOnOlderFileFirst) {
    // The second line's 11:30 at +0100 is 10:30 UTC. It is therefore still shown since 10:30 and
    // no longer since 10:31; comparing the times as text would get the second case wrong.
    WriteFileIn(Log() + ".1", "2026-03-01T09:00:00+0000 mailchain[1]: old\n"
                              "2026-03-01T11:30:00+0100 mailchain[2]: half past ten UTC\n");
    WriteFileIn(Log(), "2026-03-01T10:45:00+0000 mailchain[3]: quarter to eleven\n"
                       "2026-03-02T00:00:00+0000 mailchain[4]: next day\n");
    struct Case {
        std::vector<std::string> args;
        int status;
        std::vector<std::string> shown;
    } cases[] = {
        {{"log"}, 0, {"old", "half past ten UTC", "quarter to eleven", "next day"}},
        {{"log", "--since", "2026-03-01 10:30"},
         0,
         {"half past ten UTC", "quarter to eleven", "next day"}},
        {{"log", "--since=2026-03-01T10:31:00"}, 0, {"quarter to eleven", "next day"}},
        {{"log", "--since", "2026-03-02"}, 0, {"next day"}},
        {{"log", "--since", "1h"}, 0, {}},
        {{"log", "--since", "soon"}, 64, {}},
        {{"log", "--since"}, 64, {}},
        {{"log", "--tail"}, 64, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        RunResult result = Mailchain(c.args);
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        std::vector<std::string> texts;
        for (const std::string& line : SplitLines(result.out))
            texts.push_back(line.substr(line.find("]: ") + 3));
        // The cases with status 64 expect an empty list too: a usage error puts nothing on
        // standard output.
        EXPECT_EQ(texts, c.shown);
    }
}

} // namespace
