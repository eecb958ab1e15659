// mailprefs end to end: it shows and edits panels of stages in chain files, and what it saves
// is what mailchain then runs by.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "mailkit/chain/chain_config.h"
#include "mailkit/chain/chain_store.h"
#include "tests/common/host_run.h"

namespace {

using quilltest::RunResult;

// Runs mailprefs as a separate program on chain files in a temporary folder, then checks its exit
// status and output and reads the files back to see what was saved. SetUp writes an inbound chain
// to home.toml and an outbound one to work.toml through Save, Load parses one again, and Prefs
// starts the program with the environment from Options. Runs of mailchain take the same Options,
// so both programs work on the same chains. GoogleTest builds a new fixture for every test, so
// edits made by one test never reach another.
class MailprefsTest : public testing::Test {
  protected:
    // The tests depend on these values. Stages are numbered from 1 on the command line but from 0
    // in code, so "2" and stages[1] both mean the Rule Sieve, and "3" is the Arrival Herald. The
    // name "Home" differs from the file's leaf "home", and either chain can be addressed: the
    // tests use "home" and "Work Out".
    void SetUp() override {
        ChainConfig home;
        home.name = "Home";
        home.id = 3;
        home.direction = ChainDirection::kInbound;
        home.inbox = dir / "inbox";
        BMessage rule;
        rule.AddString("attribute", "X-Nothing");
        rule.AddString("regex", "never");
        // The panel shows 4 as "Set As Read", an action under which the "arg" field is disabled.
        // The refused edit of "arg" and the disabled lines expected by ShowDrawsThePanel both rest
        // on this.
        rule.AddInt32("do_what", 4);
        rule.AddString("argument", "");
        BMessage herald;
        herald.AddInt32("notification_method", 0);
        home.stages = {
            {"Header Reader", BMessage()}, {"Rule Sieve", rule}, {"Arrival Herald", herald}};
        Save(home, "home");

        ChainConfig out;
        out.name = "Work Out";
        // This id comes back in DryRunPrintsWithoutSaving: choosing "Work Out" as the reply chain
        // must store the number 7, not the name.
        out.id = 7;
        out.direction = ChainDirection::kOutbound;
        out.queue = dir / "queue";
        out.stages = {{"Outbox", BMessage()}};
        Save(out, "work");
    }

    // The config is taken by value because SaveChainConfig gets a mutable pointer, so the caller's
    // copy stays as it was. A failing ASSERT returns from this helper only: the test is marked
    // failed, but the calling code goes on.
    void Save(ChainConfig config, const std::string& leaf) {
        std::string error;
        ASSERT_EQ(SaveChainConfig(&config, ChainFile(leaf).c_str(), &error), B_OK) << error;
    }
    std::string ChainFile(const std::string& leaf) const {
        return dir / ("config/chains/" + leaf + ".toml");
    }
    // EXPECT is used here because GoogleTest's ASSERT macros need a function returning void. After
    // a failed load the caller still gets a config, so the recorded error is the first thing to
    // look at.
    ChainConfig Load(const std::string& leaf) const {
        ChainConfig config;
        std::string error;
        EXPECT_EQ(LoadChainConfig(ChainFile(leaf).c_str(), &config, &error), B_OK) << error;
        return config;
    }

    RunResult Prefs(const std::vector<std::string>& args) const {
        return quilltest::RunProgram("mailprefs", args, Options());
    }
    quilltest::RunOptions Options() const {
        quilltest::RunOptions options;
        // The same folder is passed twice, which is why a relative path such as "mail/queue" in a
        // chain file is expected to come out below dir in the Outbox test.
        options.env = quilltest::HostEnv(dir.path(), dir.path());
        return options;
    }

    quilltest::TempDir dir;
};

TEST_F(MailprefsTest, ShowDrawsThePanel) {
    RunResult listed = Prefs({"show", "home"});
    EXPECT_EQ(listed.exitStatus, 0) << listed.err;
    EXPECT_NE(listed.out.find("  2  Rule Sieve\n"), std::string::npos) << listed.out;

    RunResult shown = Prefs({"show", "home", "Rule Sieve", "--settings"});
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    // Each string is searched for on its own, so their order in the output is not checked. The
    // texts come from the rule in SetUp. Two controls are both named attr, so the second is listed
    // as attr#2; edits can reach it by that name or by its label, as "is=..." does elsewhere.
    const char* expected[] = {
        "chain \"Home\", stage 2: Rule Sieve\n",
        "panel: view rulefilter_config  at 0,0 to 260,85  preferred 260x55\n",
        "  text field attr  label \"If\"  text \"X-Nothing\"  at 5,5 to 100,20  divider 22\n",
        "  text field attr#2  label \" is \"  text \"never\"  at 104,5 to 255,20  divider 28\n",
        "  menu field do_what  label \"Then\"  shows \"Set As Read\"  at 5,30 to 144,50  divider "
        "32\n",
        "    menu \"<Choose Action>\" (choose one)\n      ( ) Move To\n",
        "      (*) Set As Read\n",
        "  file field arg  text \"\"  at 5,55 to 255,80  [disabled]\n",
        "    button select_file  label \"Browse\"  at 194,0 to 250,25  [disabled]\n",
        "\"do_what\" 'LONG' [0] = 4\n",
    };
    for (const char* line : expected)
        EXPECT_NE(shown.out.find(line), std::string::npos) << line << "\nin:\n" << shown.out;
}

// What the panels print themselves ("Chain: N" when the rule panel is made, the herald's dump of
// a clicked item's message) reaches the terminal only with --debug; the host's lines always do.
TEST_F(MailprefsTest, PanelsOwnPrintsReachTheTerminalOnlyWithDebug) {
    struct Case {
        std::vector<std::string> args;
        const char* print;
    };
    const Case cases[] = {
        {{"show", "home", "Rule Sieve"}, "Chain: -1\n"},
        {{"edit", "home", "3", "--toggle", "notify=Alert"}, "BMessage("},
    };
    // The edit case has no --dry-run, so its first pass is saved and the pass with --debug toggles
    // Alert back from there. Both passes must print the panel's dump or hide it regardless of
    // which way the toggle goes.
    for (const Case& c : cases) {
        for (bool debug : {false, true}) {
            std::vector<std::string> args = c.args;
            if (debug)
                args.push_back("--debug");
            SCOPED_TRACE(args[0] + (debug ? " --debug" : ""));
            RunResult result = Prefs(args);
            ASSERT_EQ(result.exitStatus, 0) << result.err;
            EXPECT_EQ(result.err, "");
            // Comparing the search result with debug checks both directions in one line: the print
            // must be there with --debug and must be missing without it.
            EXPECT_EQ(result.out.find(c.print) != std::string::npos, debug) << result.out;
            EXPECT_NE(result.out.find("chain \"Home\", stage "), std::string::npos) << result.out;
        }
    }
}

// A saved rule that can never act is saved, with a warning that says why.
TEST_F(MailprefsTest, EditWarnsOfARuleThatNeverActs) {
    struct Case {
        const char* pattern;
        std::string err;
    };
    const Case cases[] = {
        {"[abc", "mailprefs: warning: stage 2 (Rule Sieve) never acts: the pattern does not "
                 "compile\n"},
        {"*offer*", ""},
    };
    // The cases share one chain file, so "*offer*" is saved over the broken "[abc". The empty err
    // expected for it also shows that a warning goes away once the pattern compiles.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pattern);
        RunResult result = Prefs(
            {"edit", "home", "Rule Sieve", "--set", std::string("is=") + c.pattern, "--quiet"});
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.err, c.err);
        EXPECT_NE(result.out.find("saved stage 2 (Rule Sieve)"), std::string::npos) << result.out;
        // The warning does not block the save: even the pattern that does not compile must be in
        // the file exactly as typed.
        EXPECT_STREQ(Load("home").stages[1].settings.FindString("regex"), c.pattern);
    }
}

// The Outbox panel shows the chain's queue folder, as the chain file states it made absolute;
// saved, it is the folder that send takes, so send has nothing to say about it.
TEST_F(MailprefsTest, OutboxPanelShowsAndSavesTheChainsQueue) {
    ChainConfig out = Load("work");
    // A relative path is stored on purpose. The panel must show it as dir / "mail/queue", and the
    // later click on Browse must save that absolute form in the stage's own "path" setting.
    out.queue = "mail/queue";
    Save(out, "work");
    const std::string queue = dir / "mail/queue";

    RunResult shown = Prefs({"show", "Work Out", "Outbox"});
    ASSERT_EQ(shown.exitStatus, 0) << shown.err;
    EXPECT_NE(shown.out.find("file field path  text \"" + queue + "\""), std::string::npos)
        << shown.out;

    // Browsing and picking nothing saves what the panel shows.
    RunResult edited = Prefs({"edit", "Work Out", "1", "--click", "select_file", "--quiet"});
    ASSERT_EQ(edited.exitStatus, 0) << edited.err;
    EXPECT_STREQ(Load("work").stages[0].settings.FindString("path"), queue.c_str());

    RunResult sent = quilltest::RunProgram("mailchain", {"send", "Work Out"}, Options());
    EXPECT_EQ(sent.exitStatus, 0) << sent.err;
    // An empty standard error is the point of this run: the saved "path" and the chain's queue
    // must name the same folder, though one is absolute and the other relative. Nothing is queued,
    // hence the zero counts.
    EXPECT_EQ(sent.err, "");
    EXPECT_EQ(sent.out, "0 sent, 0 failed\n");
}

TEST_F(MailprefsTest, RefusedEditsSaveNothing) {
    const std::string before = quilltest::ReadFile(ChainFile("home"));
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* message;
    };
    // Status 1 is for edits that the chain or its panel turns down, and 2 for a command line that
    // is malformed in itself. The two huge numbers guard against cutting an index to 32 bits:
    // 4294967297 is 2^32 + 1 and would become 1, the existing Rule Sieve, while 4294967298 would
    // become 2 and hit the real attr#2. In the UTF-8 case, the byte 0xE9 must be followed by
    // continuation bytes, and "t" is not one.
    const Case cases[] = {
        {{"edit", "home", "2", "--set", "arg=/x"}, 1, "\"arg\" is disabled"},
        {{"edit", "home", "2", "--set", "nothing=1"}, 1, "no control \"nothing\""},
        {{"edit", "home", "2", "--set", "is=*\xe9t\xe9*"}, 1, "text that is not UTF-8"},
        {{"edit", "home", "2", "--choose", "do_what=Fly"}, 1, "has no item \"Fly\""},
        {{"edit", "home", "3", "--choose", "notify=Beep"}, 1, "use --toggle or --marks"},
        {{"edit", "home", "2", "--toggle", "do_what=Move To"}, 1, "use --choose"},
        {{"edit", "home", "2", "--set", "do_what=Fly"}, 1, "\"do_what\" is not a text field"},
        {{"edit", "home", "2", "--click", "attr"}, 1, "\"attr\" is not a button"},
        {{"edit", "home", "2", "--choose", "attr=Subject"}, 1, "\"attr\" is not a menu field"},
        {{"edit", "home", "Header Reader", "--set", "a=b"}, 1, "has no configuration panel"},
        {{"edit", "home", "9", "--set", "a=b"}, 1, "has no stage 9"},
        {{"edit", "home", "Rule Sieve#4294967297", "--set", "a=b"}, 1, "has no stage \"Rule"},
        {{"edit", "home", "2", "--set", "attr#4294967298=x"}, 1, "no control \"attr#4294967298\""},
        {{"edit", "nowhere", "1", "--set", "a=b"}, 1, "nowhere"},
        {{"edit", "home", "2"}, 2, "at least one EDIT"},
        {{"edit", "home", "2", "--set", "novalue"}, 2, "NAME=VALUE"},
        {{"frobnicate"}, 2, "unknown command"},
    };
    for (const Case& c : cases) {
        RunResult result = Prefs(c.args);
        EXPECT_EQ(result.exitStatus, c.status) << c.message << "\n" << result.err;
        EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
    }
    // One comparison after the loop is enough to catch a case that rewrote the file with other
    // contents, but it does not tell which case did so.
    EXPECT_EQ(quilltest::ReadFile(ChainFile("home")), before);
}

// The usage text lists every command with its synopsis; a usage error shows it on standard
// error with the status 2.
TEST_F(MailprefsTest, UsageListsTheCommands) {
    RunResult help = Prefs({"--help"});
    EXPECT_EQ(help.exitStatus, 0) << help.err;
    for (const char* line :
         {"  edit CHAIN STAGE EDIT... [--dry-run] [--quiet] [--debug] ",
          "  serve [--port N] [--no-token] [--debug] ",
          "  show CHAIN [STAGE] [--settings] [--debug] ",
          "\n--debug lets what the panels print themselves reach the terminal.\n"})
        EXPECT_NE(help.out.find(line), std::string::npos) << line << "\n" << help.out;
    // With no arguments the same text is printed, but on standard error with status 2, leaving
    // standard output empty for anything that reads it.
    RunResult none = Prefs({});
    EXPECT_EQ(none.exitStatus, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err, help.out);
}

TEST_F(MailprefsTest, DryRunPrintsWithoutSaving) {
    const std::string before = quilltest::ReadFile(ChainFile("home"));
    // The first choice names the menu by its label "Then" and the second by its control name
    // "reply", so both ways of addressing a control are covered.
    RunResult result = Prefs({"edit", "home", "2", "--choose", "Then=Reply With", "--choose",
                              "reply=Work Out", "--dry-run"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;
    // The panel's own print as it archives a "Reply With" rule is kept off (no --debug).
    EXPECT_EQ(result.out.find("foo!"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("  menu field reply  label \"Foo\"  shows \"Work Out\""),
              std::string::npos)
        << result.out;
    // The type matters as well as the value. SetUp stored "argument" as a string; for a reply it
    // must become a 32-bit integer holding 7, the id of "Work Out".
    EXPECT_NE(result.out.find("\"argument\" 'LONG' [0] = 7\n"), std::string::npos) << result.out;
    EXPECT_EQ(quilltest::ReadFile(ChainFile("home")), before);
}

// A chain file that is a symbolic link (to a file kept elsewhere, say under version control)
// stays a link: the edit is written through to the file it names, atomically, in that file's
// folder, with the file's mode.
TEST_F(MailprefsTest, EditWritesThroughASymbolicLinkKeepingTheMode) {
    const std::string real = dir / "dotfiles/home.toml";
    ASSERT_EQ(mkdir((dir / "dotfiles").c_str(), 0700), 0);
    ASSERT_EQ(rename(ChainFile("home").c_str(), real.c_str()), 0);
    // A mode of 0640 can be told apart from the 0600 that mkstemp gives a new file, so a save that
    // forgot to copy the mode would be caught.
    ASSERT_EQ(chmod(real.c_str(), 0640), 0);
    // A relative link is resolved from the folder holding it, so from config/chains the two ".."
    // steps lead back to dir and then into dotfiles. Resolving it against the working directory
    // instead would miss the file.
    ASSERT_EQ(symlink("../../dotfiles/home.toml", ChainFile("home").c_str()), 0);

    RunResult result = Prefs({"edit", "home", "Rule Sieve", "--set", "is=*lunch*", "--quiet"});
    ASSERT_EQ(result.exitStatus, 0) << result.err;

    struct stat st;
    ASSERT_EQ(lstat(ChainFile("home").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // lstat does not follow links, so the first call proves that the chain file is still a link
    // and this one that its target is still a regular file. The mask 07777 then drops the file
    // type bits and keeps the permission bits.
    ASSERT_EQ(lstat(real.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_NE(quilltest::ReadFile(real).find("regex = \"*lunch*\""), std::string::npos);
    // Listing both folders shows that the temporary file is gone from the target's folder and that
    // none was left beside the link.
    EXPECT_EQ(quilltest::ListDir(dir / "dotfiles"), std::vector<std::string>{"home.toml"});
    EXPECT_EQ(quilltest::ListDir(dir / "config/chains"),
              (std::vector<std::string>{"home.toml", "work.toml"}));
}

// The save's temporary file is made anew under a name no one can foresee: a link planted
// under the name that the process id alone would give is neither followed nor renamed.
TEST_F(MailprefsTest, SaveNeitherFollowsNorTakesAPlantedTemporaryName) {
    const std::string victim = dir / "victim";
    quilltest::WriteFile(victim, "keep me\n");
    // The save below is called in this process and not through Prefs, so getpid() here is the very
    // id the save would see. A child process would have another id, and the planted name would
    // test nothing.
    const std::string planted = dir / ("config/chains/.home.toml.tmp-" + std::to_string(getpid()));
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);

    ChainConfig home = Load("home");
    home.stages[1].settings.ReplaceString("regex", "*saved*");
    Save(home, "home");

    EXPECT_EQ(quilltest::ReadFile(victim), "keep me\n");
    struct stat st;
    // Had the planted link been renamed into place, home.toml would now be a link. lstat reveals
    // that, where stat would follow it and report the victim's regular file.
    ASSERT_EQ(lstat(ChainFile("home").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_STREQ(Load("home").stages[1].settings.FindString("regex"), "*saved*");
    // Only the planted link is left beside the chain files: no temporary file of the save.
    EXPECT_EQ(quilltest::ListDir(dir / "config/chains"),
              (std::vector<std::string>{".home.toml.tmp-" + std::to_string(getpid()), "home.toml",
                                        "work.toml"}));
}

TEST_F(MailprefsTest, EditedSettingsAreWhatMailchainRunsBy) {
    std::string junk = dir / "junk";
    ASSERT_EQ(mkdir(junk.c_str(), 0700), 0);
    // "Move To" is chosen before the folder is browsed because "arg" is disabled under the rule's
    // starting action, "Set As Read".
    RunResult rule =
        Prefs({"edit", "home", "Rule Sieve", "--set", "attr=Subject", "--set", "is=*offer*",
               "--choose", "do_what=Move To", "--browse", "arg=" + junk, "--quiet"});
    ASSERT_EQ(rule.exitStatus, 0) << rule.err;
    EXPECT_NE(rule.out.find("saved stage 2 (Rule Sieve) of chain \"Home\""), std::string::npos);
    // The marks are set to Log Window and Alert, then the toggle takes Alert off again. Only Log
    // Window remains, which the saved value 0x20 confirms further down.
    RunResult herald = Prefs(
        {"edit", "home", "3", "--marks", "notify=Log Window,Alert", "--toggle", "notify=Alert"});
    ASSERT_EQ(herald.exitStatus, 0) << herald.err;
    EXPECT_NE(herald.out.find("shows \"Log Window\""), std::string::npos) << herald.out;

    ChainConfig saved = Load("home");
    ASSERT_EQ(saved.stages.size(), 3u);
    // The file keeps types, not the order of the fields.
    const BMessage& ruleSettings = saved.stages[1].settings;
    // The count catches stray fields that the panel might add, which the lookups below would miss.
    // HasInt32 checks the stored type apart from the value.
    EXPECT_EQ(ruleSettings.CountNames(B_ANY_TYPE), 4);
    EXPECT_TRUE(ruleSettings.HasInt32("do_what"));
    EXPECT_EQ(ruleSettings.FindInt32("do_what"), 0);
    EXPECT_STREQ(ruleSettings.FindString("attribute"), "Subject");
    EXPECT_STREQ(ruleSettings.FindString("regex"), "*offer*");
    EXPECT_STREQ(ruleSettings.FindString("argument"), junk.c_str());
    const BMessage& heraldSettings = saved.stages[2].settings;
    EXPECT_EQ(heraldSettings.CountNames(B_ANY_TYPE), 1);
    EXPECT_TRUE(heraldSettings.HasInt32("notification_method"));
    EXPECT_EQ(heraldSettings.FindInt32("notification_method"), 0x20);

    std::string incoming = dir / "incoming";
    ASSERT_EQ(mkdir(incoming.c_str(), 0700), 0);
    // Only the first subject matches "*offer*", so message 1 must be moved to junk and message 2
    // must go on to the chain's inbox. The run still counts both as new.
    quilltest::WriteFile(incoming + "/1",
                         "From: ann@example.org\nSubject: A special offer\n\nBuy.\n");
    quilltest::WriteFile(incoming + "/2", "From: bob@example.org\nSubject: Lunch\n\nNoon?\n");
    RunResult ran = quilltest::RunProgram("mailchain", {"run", "home", incoming}, Options());
    ASSERT_EQ(ran.exitStatus, 0) << ran.out << ran.err;
    EXPECT_NE(ran.out.find("2 new messages"), std::string::npos) << ran.out;
    std::vector<std::string> filed = quilltest::ListDir(junk);
    // This must be an ASSERT, since filed[0] is read next and an empty folder would make that
    // access invalid.
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_NE(quilltest::ReadFile(junk + "/" + filed[0]).find("A special offer"),
              std::string::npos);
    std::vector<std::string> inbox = quilltest::ListDir(dir / "inbox");
    ASSERT_EQ(inbox.size(), 1u);
    EXPECT_NE(quilltest::ReadFile(dir / ("inbox/" + inbox[0])).find("Lunch"), std::string::npos);
}

} // namespace
