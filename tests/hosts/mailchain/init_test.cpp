// mailchain init on a fresh setup: the starter chains it writes, what it refuses to overwrite,
// and the README's first steps run as they are written there.
#include <sys/stat.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"
#include "tests/common/testing.h"

namespace {

using quilltest::ChainText;
using quilltest::Contains;
using quilltest::ReadFile;
using quilltest::RunResult;

// Gives each test an empty home and a configuration without a chains folder, as a new user would
// have. The paths are plain strings below `root`, filled in by SetUp.
class FirstRunTest : public ::testing::Test {
  protected:
    void SetUp() override {
        home = root / "home";
        chains = root / "config/chains";
        // A sendmail of our own ahead of the system's, so the outbound chain's command is known.
        bin = root / "bin";
        quilltest::WriteFileIn(bin + "/sendmail", "#!/bin/sh\ncat > \"$HOME/sent.eml\"\n");
        chmod((bin + "/sendmail").c_str(), 0755);
        std::filesystem::create_directories(home);
    }

    quilltest::RunOptions Options(const std::string& input = "") {
        quilltest::RunOptions options = quilltest::HostRunOptions(root.path(), home, input);
        // The order matters: `bin` comes first so that its sendmail is found before an installed
        // one. QUILL_BIN_DIR lets the README's script call the programs by name, and the system
        // folders supply tools such as cat.
        options.env.push_back("PATH=" + bin + ":" + QUILL_BIN_DIR + ":/usr/bin:/bin");
        return options;
    }
    RunResult Mailchain(const std::vector<std::string>& args, const std::string& input = "") {
        return quilltest::RunProgram("mailchain", args, Options(input));
    }

    quilltest::TempDir root;
    std::string home, chains, bin;
};

// The steps build on each other: init writes the chains that the second list shows, deliver uses
// the inbound one, and send passes on what queue stored for the outbound one.
TEST_F(FirstRunTest, ListPointsToInitThenInitWritesWorkingChains) {
    RunResult list = Mailchain({"list"});
    // Having no chains yet is not an error: the status is 0 and the output names the next step.
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_EQ(list.out,
              "No chains in " + chains + ".\n`mailchain init` writes starter chains there.\n");

    RunResult init = Mailchain({"init"});
    ASSERT_EQ(init.exitStatus, 0) << init.err;
    EXPECT_EQ(init.err, "");
    EXPECT_TRUE(Contains(init.out, "Wrote " + chains + "/home.toml: the inbound chain \"Home\""))
        << init.out;
    EXPECT_TRUE(Contains(init.out, "Wrote " + chains +
                                       "/out.toml: the outbound chain \"Out\", "
                                       "sending with " +
                                       bin + "/sendmail."))
        << init.out;
    EXPECT_EQ(quilltest::ListDir(chains), (std::vector<std::string>{"home.toml", "out.toml"}));

    list = Mailchain({"list"});
    EXPECT_EQ(list.exitStatus, 0) << list.err;
    EXPECT_EQ(list.err, "");
    EXPECT_TRUE(Contains(list.out, "Home (id 1, inbound) " + chains + "/home.toml\n")) << list.out;
    EXPECT_TRUE(Contains(list.out, "Out (id 2, outbound) " + chains + "/out.toml\n")) << list.out;
    // Stages are numbered within their chain, so "1." is expected twice, for Header Reader and for
    // Outbox.
    for (const char* stage :
         {"1. Header Reader", "2. Rule Sieve", "3. Arrival Herald", "1. Outbox"})
        EXPECT_TRUE(Contains(list.out, stage)) << list.out;

    // Inbound: filed into ~/mail/in and counted; outbound: queued and sent with the sendmail found.
    std::string lunch = ReadFile(QUILL_FIXTURE_DIR "/chain/lunch.eml");
    RunResult deliver = Mailchain({"deliver", "Home"}, lunch);
    EXPECT_EQ(deliver.exitStatus, 0) << deliver.err;
    EXPECT_EQ(deliver.out, "1 new message\n");
    EXPECT_EQ(quilltest::ListDir(home + "/mail/in").size(), 1u);
    EXPECT_EQ(Mailchain({"queue", "Out"}, lunch).exitStatus, 0);
    RunResult send = Mailchain({"send", "Out"});
    EXPECT_EQ(send.exitStatus, 0) << send.err;
    // The text must come through the queue and sendmail unchanged, byte for byte.
    EXPECT_EQ(ReadFile(home + "/sent.eml"), lunch);
}

// A starter chain can collide by file name, by id or by chain name, and one collision stops both
// files. The second case shares only the id 1 with Home; the third has the free id 7 but the name
// of the outbound chain.
TEST_F(FirstRunTest, RefusesToOverwriteOrCollideAndWritesNothing) {
    struct Case {
        const char* file;
        std::string text;
        std::string error;
    } cases[] = {
        {"home.toml", "# mine\n", chains + "/home.toml exists"},
        {"other.toml", ChainText("Mine", 1).Key("direction", "inbound").Inbox("~/in").Text(),
         chains + "/other.toml already has the id 1"},
        {"other.toml", ChainText("Out", 7).Key("direction", "inbound").Inbox("~/in").Text(),
         chains + "/other.toml already has the name \"Out\""},
    };
    for (const Case& c : cases) {
        // The cases share one folder, so the file of the case before has to go first or it would
        // cause a collision of its own.
        std::filesystem::remove_all(chains);
        quilltest::WriteFileIn(chains + "/" + c.file, c.text);
        RunResult init = Mailchain({"init"});
        EXPECT_EQ(init.exitStatus, 73) << c.file;
        EXPECT_TRUE(Contains(init.err, "mailchain: " + c.error + "\n")) << init.err;
        EXPECT_TRUE(Contains(init.err, "nothing written")) << init.err;
        EXPECT_EQ(init.out, "");
        // Finding only the case's own file shows that init looks for collisions before it writes:
        // out.toml is missing even where only home.toml was in the way.
        EXPECT_EQ(quilltest::ListDir(chains), std::vector<std::string>{c.file}) << c.error;
        EXPECT_EQ(ReadFile(chains + "/" + c.file), c.text);
    }
    EXPECT_EQ(Mailchain({"init", "extra"}).exitStatus, 64);
}

// The README's first steps, taken from its text and run by the shell as a user would type them.
TEST_F(FirstRunTest, ReadmeFirstStepsWorkAsWritten) {
    std::string readme = ReadFile(QUILL_SOURCE_DIR "/README.md");
    const std::string marker = "<!-- run as written by tests/hosts/mailchain/init_test.cpp -->\n";
    size_t at = readme.find(marker);
    ASSERT_NE(at, std::string::npos) << "README.md lost its marked example";
    std::string script;
    // Takes the lines indented by four spaces right after the marker and strips the indent, so "
    // mailchain init" becomes "mailchain init". The first line without the indent ends the script,
    // and so does a blank line, so the README's example must have no gaps.
    for (size_t line = at + marker.size(); readme.compare(line, 4, "    ") == 0;) {
        size_t end = readme.find('\n', line);
        script += readme.substr(line + 4, end - line - 4) + "\n";
        line = end + 1;
    }
    // Makes sure the block was taken as far as the editing step before anything is run.
    ASSERT_TRUE(Contains(script, "mailprefs edit Home")) << script;

    quilltest::RunOptions options = Options();
    options.workDir = home;
    // With -e the shell stops at the first command that fails, so a failure in the middle is not
    // hidden by a later success.
    RunResult result = quilltest::Run({"/bin/sh", "-e", "-c", script}, options);
    ASSERT_EQ(result.exitStatus, 0) << script << result.out << result.err;

    std::string lunch = ReadFile(QUILL_FIXTURE_DIR "/chain/lunch.eml");
    // Replaces only the subject: the text before it and everything from the end of its line on are
    // kept, so "Subject: Re: Lunch plans" becomes "Subject: A great offer".
    size_t subject = lunch.find("Subject: ");
    std::string offer = lunch.substr(0, subject) + "Subject: A great offer" +
                        lunch.substr(lunch.find('\n', subject));
    RunResult deliver = Mailchain({"deliver", "Home"}, offer);
    EXPECT_EQ(deliver.exitStatus, 0) << deliver.err;
    // A message goes to mail/offers rather than the usual mail/in only if the README's steps
    // really changed the chain.
    EXPECT_EQ(quilltest::ListDir(home + "/mail/offers").size(), 1u) << deliver.out;
}

} // namespace
