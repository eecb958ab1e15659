// mailchain end to end: messages filed into a temporary mail folder, and every failure a
// clear error with the message kept.
#include <algorithm>
#include <filesystem>
#include <linux/fs.h>
#include <memory>

#include <gtest/gtest.h>

#include "tests/common/chain_test_util.h"
#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"

namespace {

using quilltest::ChainText;
using quilltest::Contains;
using quilltest::Cstr;
using quilltest::ListDir;
using quilltest::RawAttr;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::TempDir;
using quilltest::WriteFileIn;

// Runs the mailchain program against a temporary home and checks what `deliver`, `run` and `list`
// do. A test builds a chain file, gives a message on standard input or as a file, and compares the
// inbox, the spool folder, the output and the exit status. The Answer Stage lets a test choose
// what a chain answers, so each outcome can be brought about at will. Where a message is not
// filed, the tests look for leftovers and for an error that names the cause.
const char kLunchName[] = "Lunch plans 20261220120000 Ann Example";
// Here a fixed text takes the place of the subject, and the address that of the sender's name.
const char kNoSubjectName[] = "No Subject 20261221073000 carol@example.net";

class MailchainTest : public ::testing::Test {
  protected:
    std::string Home() const { return root() / "home"; }
    std::string Inbox() const { return Home() + "/mail/in"; }
    std::string Spool() const { return root() / "data/quillmail/spool"; }

    std::string ChainFile(const std::string& leaf = "home") const {
        return root() / ("config/chains/" + leaf + ".toml");
    }

    // A chain "Home" filing into ~/mail/in through Header Reader; a test adds its stages.
    static ChainText HomeChain() {
        ChainText chain("Home", 1);
        chain.Inbox("mail/in").Stage("Header Reader");
        return chain;
    }

    RunResult Mailchain(const std::vector<std::string>& args, const std::string& input = "") {
        return quilltest::Mailchain(args, root().path(), Home(), input, CHAIN_TEST_MODULE_DIR);
    }

    const TempDir& root() const { return *fRoot; }
    // DeliverFailuresLeaveNothingAndSayWhy replaces this for each case, so that no chain file or
    // folder of one case can influence the next. Paths have to be asked for again after that.
    std::unique_ptr<TempDir> fRoot = std::make_unique<TempDir>();
};

TEST_F(MailchainTest, DeliverFilesTheMessageWithItsAttributes) {
    HomeChain()
        .Stage("Answer Stage")
        .Set("flags", "spam-ish")
        .Set("show", "hello from the chain")
        .Write(ChainFile());
    std::string text = chaintest::FixtureText("lunch.eml");
    RunResult result = Mailchain({"deliver", "--show-headers", "Home"}, text);
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> lines = quilltest::SplitLines(result.out);
    // The text set as "show" has to stand on a line of its own, so whole lines are compared and
    // not parts of the output.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "hello from the chain"), lines.end())
        << result.out;
    EXPECT_TRUE(Contains(result.out, "\"THREAD\" 'CSTR' [0] = \"Lunch plans\"")) << result.out;
    EXPECT_TRUE(Contains(result.out, "\"MAIL:header_length\" 'LONG'")) << result.out;
    // The fields under the filed message's name: no spool file, no message frame.
    EXPECT_TRUE(Contains(result.out, "Headers of " + Inbox() + "/" + kLunchName + ":\n    \""))
        << result.out;
    EXPECT_FALSE(Contains(result.out, ".incoming-")) << result.out;
    EXPECT_FALSE(Contains(result.out, "BMessage(")) << result.out;

    ASSERT_EQ(ListDir(Inbox()), std::vector<std::string>{kLunchName});
    std::string filed = Inbox() + "/" + kLunchName;
    // The chain adds attributes only: the text of the filed message is the input byte for byte.
    EXPECT_EQ(ReadFile(filed), text);
    EXPECT_EQ(RawAttr(filed, "MAIL:status"), Cstr("New"));
    // The attribute keeps the "Re: " that the THREAD field, checked above, leaves out.
    EXPECT_EQ(RawAttr(filed, "MAIL:subject"), Cstr("Re: Lunch plans"));
    EXPECT_EQ(RawAttr(filed, "MAIL:filter_flags"), Cstr("spam-ish"));
    // The type code "MIMS" (4 bytes), "text/x-email" (12) and a closing NUL (1) make 17. The
    // length is given so that the NUL is part of the comparison.
    EXPECT_EQ(RawAttr(filed, "BEOS:TYPE"), std::string("MIMStext/x-email", 17));
    EXPECT_TRUE(ListDir(Spool()).empty());
}

TEST_F(MailchainTest, RunFilesEveryMessageOfAFolderAndMovesIt) {
    HomeChain().Stage("Answer Stage").Set("status", "Read").Write(ChainFile());
    std::string maildir = root() / "Maildir/new";
    WriteFileIn(maildir + "/1.lunch", chaintest::FixtureText("lunch.eml"));
    WriteFileIn(maildir + "/2.nosubject", chaintest::FixtureText("nosubject.eml"));
    // A name that begins with a dot is not taken for a message, so this file must still be there
    // after the run.
    WriteFileIn(maildir + "/.hidden", "not a message");
    RunResult result = Mailchain({"run", "Home", maildir});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // The messages have left the folder once they are filed; otherwise the next run would file
    // them again.
    EXPECT_EQ(ListDir(maildir), std::vector<std::string>{".hidden"});
    EXPECT_EQ(ListDir(Inbox()), (std::vector<std::string>{kLunchName, kNoSubjectName}));
    EXPECT_EQ(ReadFile(Inbox() + "/" + kNoSubjectName), chaintest::FixtureText("nosubject.eml"));
    // The stage's own status wins over the "New" that a message gets when no stage sets one.
    EXPECT_EQ(RawAttr(Inbox() + "/" + kNoSubjectName, "MAIL:status"), Cstr("Read"));
}

// A message whose original cannot be removed (its folder only takes new entries) is not taken:
// its filing is undone and the run fails, so that no later run files it a second time.
TEST_F(MailchainTest, RunLeavesAMessageWhoseOriginalCannotBeRemoved) {
    HomeChain().Write(ChainFile());
    const std::string incoming = root() / "incoming";
    WriteFileIn(incoming + "/1.lunch", chaintest::FixtureText("lunch.eml"));
    // On an append-only folder files can be added but not removed or renamed, not even by root,
    // which permission bits alone would not ensure.
    quilltest::InodeFlag appendOnly(incoming, FS_APPEND_FL);
    // Setting the flag takes a privilege and a file system that supports it. Without them the test
    // stops here with the reason, since the runs below would simply succeed.
    ASSERT_TRUE(appendOnly.Set()) << appendOnly.Why();
    // The second run meets the same message again and must end the same way, with no copy in the
    // inbox from either run.
    for (int run = 1; run <= 2; run++) {
        SCOPED_TRACE(run);
        RunResult result = Mailchain({"run", "Home", incoming});
        EXPECT_EQ(result.exitStatus, 1) << result.err;
        EXPECT_EQ(ListDir(Inbox()), std::vector<std::string>{});
        EXPECT_EQ(ListDir(incoming), std::vector<std::string>{"1.lunch"});
        // Standard error is compared whole, so one line for the message is all that may be said.
        EXPECT_EQ(result.err, "mailchain: " + incoming + "/1.lunch: not filed, left in " +
                                  incoming + "/1.lunch: cannot remove " + incoming +
                                  "/1.lunch: Operation not permitted\n");
    }
}

// The header's attributes do not all fit on the file (ext4 keeps them in one block): the
// warning names the filed message, never the spool file, and goes on standard error only with
// -v (a transfer agent would take it for a failure); otherwise into the user's log.
TEST_F(MailchainTest, AttributeWarningOfADeliveryNamesTheFiledFile) {
    HomeChain().Write(ChainFile());
    // The two addresses come to more than 8000 characters together, too much for a usual block of
    // 4096 bytes.
    const std::string message = "From: ann@example.org\nTo: " + std::string(4000, 'b') +
                                "@example.org\nCc: " + std::string(4000, 'c') +
                                "@example.org\nSubject: crowded\n\nthe text\n";
    const std::string log = root() / "state/quillmail/deliveries.log";
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        // The inbox and the log are cleared for each round, so that the one file and the warning
        // found below belong to this round.
        std::filesystem::remove_all(Inbox());
        std::filesystem::remove(log);
        RunResult result = Mailchain(verbose ? std::vector<std::string>{"deliver", "-v", "Home"}
                                             : std::vector<std::string>{"deliver", "Home"},
                                     message);
        // The message itself is filed, so attributes that do not fit are no failure and the status
        // stays 0.
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        std::vector<std::string> filed = ListDir(Inbox());
        ASSERT_EQ(filed.size(), 1u);
        // The message has no Date header, so its name cannot be written down beforehand and is
        // taken from the folder.
        const std::string named = "could not be stored on \"" + Inbox() + "/" + filed[0] + "\"";
        const std::string said = verbose ? result.err : ReadFile(log);
        EXPECT_TRUE(Contains(said, named)) << said;
        EXPECT_FALSE(Contains(said, ".incoming-")) << said;
        if (!verbose) {
            EXPECT_EQ(result.err, "");
        }
    }
}

TEST_F(MailchainTest, DeliverFailuresLeaveNothingAndSayWhy) {
    // Each a temporary failure: the sender keeps the message and tries again, so nothing of it
    // may stay behind.
    struct Case {
        const char* what;
        std::string chain;    // home.toml
        const char* input;    // standard input, null: lunch.eml
        std::string mentions; // in standard error
        int status;
    } cases[] = {
        {"broken config", "name = \"Home\"\nid = \n", nullptr, "home.toml:2:", 75},
        {"unknown chain", ChainText("Elsewhere", 1).Inbox("in").Text(), nullptr,
         "no chain \"Home\"", 75},
        {"outbound chain", ChainText("Home", 1).Queue("q").Text(), nullptr,
         "chain \"Home\" is outbound", 75},
        {"missing module", ChainText("Home", 1).Inbox("in").Stage("Not Installed").Text(), nullptr,
         "\"Not Installed\": no module of that name", 75},
        {"unwritable destination",
         ChainText("Home", 1).Inbox("plain-file/in").Stage("Header Reader").Text(), nullptr,
         "Not a directory", 75},
        {"no stage accepts",
         ChainText("Home", 1).Inbox("in").Stage("Answer Stage").Set("answer", -2147483647).Text(),
         nullptr, "\"Answer Stage\" answered", 75},
        // A positive answer carries no errno: it is not explained as one.
        {"positive answer",
         ChainText("Home", 1).Inbox("in").Stage("Answer Stage").Set("answer", 1).Text(), nullptr,
         "\"Answer Stage\" answered Unknown code (0x00000001)", 75},
        {"answer that carries an errno",
         ChainText("Home", 1)
             .Inbox("in")
             .Stage("Answer Stage")
             .Set("answer", -2147454958) // 0x80007000 + EXDEV
             .Text(),
         nullptr, "\"Answer Stage\" answered Invalid cross-device link (0x80007012)", 75},
        {"no message on the input", ChainText("Home", 1).Inbox("in").Text(), "",
         "no message on the input", 65},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fRoot = std::make_unique<TempDir>(); // each case starts from nothing
        // This file makes the "unwritable destination" case fail. It is also the one entry that
        // may be in the home folder when a case is over.
        WriteFileIn(Home() + "/plain-file", "a file where a folder would go");
        WriteFileIn(ChainFile(), c.chain);
        // A null input stands for lunch.eml, while "" is passed on as an empty input. The test is
        // therefore on the pointer and not on the length of the text.
        RunResult result =
            Mailchain({"deliver", "Home"}, c.input ? c.input : chaintest::FixtureText("lunch.eml"));
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_TRUE(Contains(result.err, c.mentions)) << result.err;
        // The empty input is the one case with another status, 65: trying again would not make a
        // message of it, so the line for a temporary failure is not asked for.
        if (c.status == 75) {
            EXPECT_TRUE(Contains(result.err, "mailchain: message not filed: ")) << result.err;
        }
        EXPECT_EQ(ListDir(Spool()), std::vector<std::string>{});
        // No inbox folder may be left either, even by the cases whose chain loads and runs before
        // it fails.
        EXPECT_EQ(ListDir(Home()), std::vector<std::string>{"plain-file"});
    }
}

// Two chain files with one ID: list warns, and the ID names neither chain (taking the first
// would file mail by a chain chosen by file-name order); file name and name still do.
TEST_F(MailchainTest, AnIdThatTwoChainsShareIsRefusedNamingBoth) {
    HomeChain().Write(ChainFile());
    // The ID is the same as Home's, but the file, the name and the inbox differ, so it can be seen
    // which chain took a message.
    ChainText("Work", 1).Inbox("mail/work").Write(ChainFile("work"));
    const std::string home = root() / "config/chains/home.toml";
    const std::string work = root() / "config/chains/work.toml";

    RunResult listed = Mailchain({"list"});
    // A shared ID is only a warning here: both chains are still listed and the status stays 0.
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_TRUE(Contains(listed.out, "Work (id 1, inbound)")) << listed.out;
    EXPECT_TRUE(Contains(listed.err, "warning: the id 1 is shared by " + home + " and " + work))
        << listed.err;

    // The argument "1" can only be meant as an ID, as neither chain has that name or file name.
    RunResult byId = Mailchain({"deliver", "1"}, "Subject: x\n\nbody\n");
    EXPECT_EQ(byId.exitStatus, 75);
    EXPECT_TRUE(Contains(byId.err, "message not filed: chain \"1\": the id 1 is shared by " + home +
                                       " and " + work))
        << byId.err;
    EXPECT_EQ(ListDir(Spool()), std::vector<std::string>{});
    EXPECT_TRUE(ListDir(Inbox()).empty());

    // The name is unique although the ID is not, so this delivery works and lands in Work's own
    // inbox.
    RunResult byName = Mailchain({"deliver", "Work"}, "Subject: y\n\nbody\n");
    EXPECT_EQ(byName.exitStatus, 0) << byName.err;
    EXPECT_EQ(ListDir(Home() + "/mail/work").size(), 1u);
}

TEST_F(MailchainTest, DeletedByARuleCountsAsDelivered) {
    HomeChain().Stage("Answer Stage").Set("answer", -2147450872).Write(ChainFile()); // 0x80008008
    RunResult result = Mailchain({"deliver", "Home"}, chaintest::FixtureText("lunch.eml"));
    // Any other status would make the sender keep the message and offer it again, although a rule
    // has already disposed of it.
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(ListDir(Inbox()).empty());
    EXPECT_TRUE(ListDir(Spool()).empty());
}

TEST_F(MailchainTest, RunLeavesMessagesThatAreNotFiledInPlace) {
    // This is 0x80000001, an error and not the answer for a deletion, so the message counts as not
    // filed.
    HomeChain().Stage("Answer Stage").Set("answer", -2147483647).Write(ChainFile());
    std::string message = root() / "incoming/lunch";
    WriteFileIn(message, chaintest::FixtureText("lunch.eml"));
    // Besides folders, run takes the path of a single file. It goes on after a failure, so the
    // message and the missing path are both reported.
    RunResult result = Mailchain({"run", "Home", message, root() / "no-such-file"});
    EXPECT_EQ(result.exitStatus, 1);
    EXPECT_TRUE(Contains(result.err, message + ": not filed")) << result.err;
    EXPECT_TRUE(Contains(result.err, "no-such-file")) << result.err;
    // The original is the only copy left, so it has to be unchanged.
    EXPECT_EQ(ReadFile(message), chaintest::FixtureText("lunch.eml"));
    EXPECT_TRUE(ListDir(Inbox()).empty());
}

// A misspelt top-level key and a rule with no Header Reader before it are warned about, by list
// and by a run, and the chain still runs; a delivery says it in the user's log, not on standard
// error (unless -v).
TEST_F(MailchainTest, ListAndLoadsWarnOfUnreadKeysAndRulesWithoutAReader) {
    ChainText("Home", 1)
        .Inbox("mail/in")
        .Key("inbx", "mail/typo")
        .Key("send_timeout", 5)
        .Key("recipients", "marta@example.org")
        .Stage("Rule Sieve")
        .Set("attribute", "Subject")
        .Set("regex", "*")
        .Set("do_what", 4)
        .Stage("Header Reader")
        .Write(ChainFile());
    const std::string file = ChainFile();
    const std::vector<std::string> warnings = {
        "warning: " + file + ": unknown key \"inbx\" (is \"inbox\" meant?); no program reads it",
        "warning: " + file +
            ": stage 1 (Rule Sieve) has no Header Reader before it, so its rule "
            "sees no header field and never acts"};
    const std::string log = root() / "state/quillmail/deliveries.log";
    const std::string message = chaintest::FixtureText("lunch.eml");
    struct Case {
        std::vector<std::string> args;
        bool inLog; // said in the user's log rather than on standard error
    };
    const Case cases[] = {
        {{"list"}, false},
        {{"deliver", "Home"}, true},
        {{"deliver", "-v", "Home"}, false},
    };
    for (const Case& c : cases) {
        // The two deliveries have the same first argument; only the one with "-v" has more than
        // two, which tells them apart in a failure.
        SCOPED_TRACE(c.args[0] + (c.args.size() > 2 ? " -v" : ""));
        // Each case must find its own text in the log. Removing a file that is not there is no
        // error, so this also works for the first case.
        std::filesystem::remove(log);
        RunResult result = Mailchain(c.args, message);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        const std::string said = c.inLog ? ReadFile(log) : result.err;
        for (const std::string& warning : warnings)
            EXPECT_TRUE(Contains(said, warning)) << said;
        // These two keys are set in the chain as well, but they are known ones. Only a key that no
        // program reads may be warned about.
        EXPECT_FALSE(Contains(said, "send_timeout")) << said;
        EXPECT_FALSE(Contains(said, "recipients")) << said;
        if (c.inLog) {
            EXPECT_EQ(result.err, "");
        }
    }
    // Two of the three commands were deliveries and each filed its message. The rule has the
    // pattern "*" but stands before the Header Reader, so it did nothing to either.
    EXPECT_EQ(ListDir(Inbox()).size(), 2u);
}

// A rule that can never act is marked, with the reason, on its one line.
TEST_F(MailchainTest, ListShowsChainsAddonsAndSummaries) {
    ChainText home = HomeChain();
    home.Stage("Answer Stage").Set("answer", 4).Stage("Not Installed");
    // The action is the text "4" and not the number 4, so the rule has a pattern but no action of
    // the right type.
    home.Stage("Rule Sieve").Set("attribute", "Subject").Set("regex", "*").Set("do_what", "4");
    // The opening bracket is never closed, which makes this a pattern that does not compile.
    home.Stage("Rule Sieve").Set("attribute", "Subject").Set("regex", "[abc").Set("do_what", 4);
    // The same rule with a proper action and pattern, to show that a rule in order carries no
    // mark.
    home.Stage("Rule Sieve").Set("attribute", "Subject").Set("regex", "*").Set("do_what", 4);
    home.Write(ChainFile());
    // A second chain file that cannot be parsed. The good chain must be listed in spite of it, and
    // the error has to name this file and its line.
    WriteFileIn(ChainFile("zz-broken"), "name = \n");
    RunResult result = Mailchain({"list"});
    EXPECT_EQ(result.exitStatus, 78);
    std::vector<std::string> lines = quilltest::SplitLines(result.out);
    // Checked before the lines are read by index, so that a short listing stops the test with the
    // output shown and does not lead to a read past the end.
    ASSERT_GE(lines.size(), 5u) << result.out;
    EXPECT_EQ(lines[0], "Home (id 1, inbound) " + (root() / "config/chains/home.toml"));
    EXPECT_EQ(lines[1], "  inbox: " + Inbox());
    EXPECT_EQ(lines[2], "  1. Header Reader");
    EXPECT_EQ(lines[3], "  2. Answer Stage: answers 4");
    // Only the start is compared, because the loader's own reason follows the colon.
    EXPECT_TRUE(Contains(lines[4], "  3. Not Installed [cannot load:")) << lines[4];
    ASSERT_GE(lines.size(), 8u) << result.out;
    EXPECT_EQ(lines[5], "  4. Rule Sieve: Match \"Subject\" against \"*\" [never acts: \"do_what\" "
                        "is not an int32 (it is a string)]");
    EXPECT_EQ(lines[6], "  5. Rule Sieve: Match \"Subject\" against \"[abc\" [never acts: the "
                        "pattern does not compile]");
    // The whole line is compared, so a "[never acts" mark after the pattern would fail here.
    EXPECT_EQ(lines[7], "  6. Rule Sieve: Match \"Subject\" against \"*\"");
    EXPECT_TRUE(Contains(result.err, "zz-broken.toml:1:")) << result.err;
}

TEST_F(MailchainTest, UsageAndExitStatuses) {
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string mentions; // in standard output and error together
    } cases[] = {
        {{}, 64, "usage: mailchain"},
        {{"-h"}, 0, "deliver [--show-headers] [--dry-run] CHAIN"},
        {{"run", "--help"}, 0, "run [--show-headers] [--dry-run] CHAIN PATH..."},
        {{"send", "--dry-run", "Work"}, 64, "unknown option --dry-run"},
        {{"fly"}, 64, "unknown command \"fly\""},
        {{"deliver"}, 64, "usage: mailchain deliver"},
        {{"--show-headers", "deliver"}, 64, "usage: mailchain deliver"},
        {{"run", "--frobnicate", "Home", "x"}, 64, "unknown option --frobnicate"},
        {{"queue"}, 64, "usage: mailchain queue"},
        {{"queue", "--show-headers", "Work"}, 64, "unknown option --show-headers"},
    };
    for (const Case& c : cases) {
        // No chain file exists in this test, so each result comes from the arguments alone. `send
        // --dry-run Work`, for one, ends with 64 for its option and not with an error about a
        // chain that cannot be found.
        RunResult result = Mailchain(c.args);
        EXPECT_EQ(result.exitStatus, c.status) << result.out << result.err;
        // The table does not say which stream carries the text, so both are searched as one.
        EXPECT_TRUE(Contains(result.out + result.err, c.mentions)) << result.out << result.err;
    }
}

} // namespace
