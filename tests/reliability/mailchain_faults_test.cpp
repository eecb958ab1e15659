// mailchain under faults: killed in the middle of a batch, a destination it cannot write, an
// add-on that does not load, a chain file that does not read. No message is ever lost.
#include <filesystem>
#include <map>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "tests/common/host_run.h"
#include "tests/reliability/fault_run.h"

namespace {

using quilltest::Contains;
using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::TempDir;
using quilltest::WriteFile;
using reliabilitytest::Fault;
using reliabilitytest::RunUnder;

std::string MessageText(int i) {
    return "From: Sender " + std::to_string(i) + " <s" + std::to_string(i) +
           "@example.org>\nSubject: batch message " + std::to_string(i) +
           "\nDate: Mon, 1 Jan 2001 12:00:00 +0000\n\nbody of message " + std::to_string(i) +
           "\n" + std::string(200, 'b') + "\n";
}

class MailchainFaults : public ::testing::Test {
protected:
    std::string Home() const { return fRoot / "home"; }
    std::string Inbox() const { return Home() + "/mail/in"; }
    std::string Spool() const { return fRoot / "data/quillmail/spool"; }
    std::string Source() const { return fRoot / "incoming"; }

    void SetUp() override {
        for (const char* dir : {"home", "config", "config/chains", "data", "incoming", "modules"})
            mkdir((fRoot / dir).c_str(), 0755);
    }

    void WriteChain(const std::string& addons, const std::string& inbox = "mail/in") {
        WriteFile(fRoot / "config/chains/home.toml",
                  "name = \"Home\"\nid = 1\ninbox = \"" + inbox + "\"\n\n[[addon]]\n"
                  "name = \"Header Reader\"\n" + addons);
    }

    // Messages 0 to count-1 as files of the source folder.
    void WriteSource(int count) {
        for (int i = 0; i < count; i++) {
            char name[32];
            snprintf(name, sizeof name, "%04d.eml", i);
            WriteFile(Source() + "/" + name, MessageText(i));
        }
    }

    RunResult Mailchain(const std::vector<std::string>& args, const Fault& fault = {},
                        const std::string& input = "") {
        quilltest::RunOptions options;
        options.stdinText = input;
        options.env = quilltest::HostEnv(fRoot.path(), Home(), fRoot / "modules");
        return RunUnder(fault, "mailchain", args, options);
    }

    // How often each message text of 0 to count-1 is found in the visible files of `dirs`;
    // a file that is no whole message of the batch fails the test.
    std::map<int, int> Census(const std::vector<std::string>& dirs, int count) {
        std::map<std::string, int> byText;
        for (int i = 0; i < count; i++)
            byText[MessageText(i)] = i;
        std::map<int, int> seen;
        for (const std::string& dir : dirs) {
            for (const std::string& name : ListDir(dir)) {
                if (name[0] == '.')
                    continue;
                auto found = byText.find(ReadFile(dir + "/" + name));
                if (found == byText.end())
                    ADD_FAILURE() << dir << "/" << name << " is no whole message";
                else
                    seen[found->second]++;
            }
        }
        return seen;
    }

    TempDir fRoot;
};

TEST_F(MailchainFaults, RunKilledInTheMiddleOfABatchLosesNothing) {
    const int kCount = 1000;
    for (int killAt : {1, 100, 400}) {
        SCOPED_TRACE(killAt);
        std::filesystem::remove_all(Inbox());
        std::filesystem::remove_all(Source());
        mkdir(Source().c_str(), 0755);
        WriteChain("");
        WriteSource(kCount);
        Fault fault;
        fault.execOptions = {"--kill-when-entries", Inbox(), std::to_string(killAt)};
        RunResult run = Mailchain({"run", "Home", Source()}, fault);
        ASSERT_EQ(run.exitStatus, 99) << run.err;

        std::map<int, int> seen = Census({Inbox(), Source()}, kCount);
        EXPECT_EQ(seen.size(), static_cast<size_t>(kCount)); // every message is somewhere
        EXPECT_GE(ListDir(Inbox()).size(), static_cast<size_t>(killAt));
    }
}

TEST_F(MailchainFaults, DeliverKilledWhileReadingTheMessageLeavesNoSpoolFile) {
    WriteChain("");
    std::string text = MessageText(1);
    Fault fault;
    fault.execOptions = {"--kill-after-input", std::to_string(text.size() / 2)};
    RunResult run = Mailchain({"deliver", "Home"}, fault, text);
    ASSERT_EQ(run.exitStatus, 99) << run.err;
    // The sender still has the message; nothing that looks like one was left behind.
    for (const std::string& name : ListDir(Spool()))
        EXPECT_EQ(name[0], '.') << name;
    EXPECT_EQ(ListDir(Inbox()), std::vector<std::string>{});
}

TEST_F(MailchainFaults, AddonsThatDoNotLoad) {
    WriteFile(fRoot / "modules/Garbage Stage", "this is no shared object");
    WriteFile(fRoot / "modules/Empty Stage", "");
    for (const char* addon : {"Garbage Stage", "Empty Stage"}) {
        SCOPED_TRACE(addon);
        std::filesystem::remove_all(Spool());
        WriteChain("\n[[addon]]\nname = \"" + std::string(addon) + "\"\n");
        WriteSource(3);

        std::string text = MessageText(7);
        RunResult deliver = Mailchain({"deliver", "Home"}, {}, text);
        EXPECT_EQ(deliver.exitStatus, 75);
        EXPECT_TRUE(Contains(deliver.err, addon)) << deliver.err;
        std::vector<std::string> kept = ListDir(Spool());
        ASSERT_EQ(kept.size(), 1u) << deliver.err;
        EXPECT_EQ(ReadFile(Spool() + "/" + kept[0]), text);

        RunResult run = Mailchain({"run", "Home", Source()});
        EXPECT_EQ(run.exitStatus, 78);
        EXPECT_TRUE(Contains(run.err, addon)) << run.err;
        EXPECT_EQ(Census({Source()}, 3), (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
        EXPECT_EQ(ListDir(Inbox()), std::vector<std::string>{});
    }
}

TEST_F(MailchainFaults, RunIntoAnUnwritableDestinationLeavesEveryMessage) {
    WriteFile(Home() + "/plain-file", "a file where a folder would go");
    WriteChain("", "plain-file/in");
    WriteSource(3);
    RunResult run = Mailchain({"run", "Home", Source()});
    EXPECT_EQ(run.exitStatus, 1);
    for (const char* name : {"0000.eml", "0001.eml", "0002.eml"})
        EXPECT_TRUE(Contains(run.err, Source() + "/" + name + ": not filed")) << run.err;
    EXPECT_TRUE(Contains(run.err, "Not a directory")) << run.err;
    EXPECT_EQ(Census({Source()}, 3), (std::map<int, int>{{0, 1}, {1, 1}, {2, 1}}));
}

TEST_F(MailchainFaults, RunWithABrokenChainFileTouchesNothing) {
    WriteFile(fRoot / "config/chains/home.toml", "name = \"Home\"\nid = [\n");
    WriteSource(2);
    RunResult run = Mailchain({"run", "Home", Source()});
    EXPECT_EQ(run.exitStatus, 78);
    EXPECT_TRUE(Contains(run.err, "home.toml:2:")) << run.err;
    EXPECT_EQ(Census({Source()}, 2), (std::map<int, int>{{0, 1}, {1, 1}}));
}

} // namespace
