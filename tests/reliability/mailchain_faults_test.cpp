// mailchain under faults: killed in the middle of a batch or of a delivery, a destination it
// cannot write, an add-on that does not load, a chain file that does not read, notices that
// cannot be written, links and pipes among the messages, leftovers of killed processes. No
// message is ever lost, and none is filed twice.
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/reliability/mailchain_fixture.h"

namespace {

using quilltest::Contains;
using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::WriteFile;
using reliabilitytest::Fault;
using reliabilitytest::MailchainFixture;
using reliabilitytest::MessageText;

class MailchainFaults : public MailchainFixture {};

TEST_F(MailchainFaults, RunKilledInTheMiddleOfABatchLosesNothing) {
    const int kCount = 1000;
    for (int killAt : {1, 100, 400}) {
        SCOPED_TRACE(killAt);
        std::filesystem::remove_all(Inbox());
        std::filesystem::remove_all(Source());
        mkdir(Source().c_str(), 0755);
        HomeChain().Write(ChainFile());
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

// A delivery syncs twice: the filed file (1), then the folder that names it (2). Killed right
// after either, or with either failing, it never leaves the message reported filed but not on
// disk: killed after the folder's sync, the message is filed (the sender, which saw no 0,
// may deliver it again, which loses nothing); otherwise it is not, and the sender still has it.
TEST_F(MailchainFaults, DeliverKilledOrFailingAtEachSync) {
    struct Case {
        const char* fault;
        int status;
        bool filed;
    };
    const Case cases[] = {
        {"kill 1", 99, false},
        {"kill 2", 99, true},
        {"fail 1", 75, false},
        {"fail 2", 75, false},
    };
    HomeChain().Write(ChainFile());
    std::filesystem::create_directories(Inbox());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        std::filesystem::remove_all(Spool());
        for (const std::string& name : ListDir(Inbox()))
            std::filesystem::remove(Inbox() + "/" + name);
        Fault fault;
        fault.execOptions = {"--sync-fault", c.fault};
        RunResult run = Mailchain({"deliver", "Home"}, fault, MessageText(1));
        EXPECT_EQ(run.exitStatus, c.status) << run.err;
        if (c.status == 75) {
            EXPECT_TRUE(Contains(run.err, "Input/output error")) << run.err;
        }
        std::map<int, int> filed;
        if (c.filed)
            filed[1] = 1;
        EXPECT_EQ(Census({Inbox()}, 2), filed);
        for (const std::string& name : ListDir(Spool()))
            EXPECT_EQ(name[0], '.') << name;
    }
}

// A run syncs once per batch of filed messages (syncfs), and only then removes their old names
// and reports them. Killed right after the first batch's sync, the messages of that batch are
// filed and none has left the source yet; with that sync failing, the messages of the batch
// stay where they were, reported not filed, while the next batch is filed.
TEST_F(MailchainFaults, RunKilledOrFailingAtABatchSync) {
    const int kCount = 300; // more than one batch
    HomeChain().Write(ChainFile());
    std::filesystem::create_directories(Inbox());
    for (const char* fault : {"kill 1", "fail 1"}) {
        SCOPED_TRACE(fault);
        for (const std::string& name : ListDir(Inbox()))
            std::filesystem::remove(Inbox() + "/" + name);
        std::filesystem::remove_all(Source());
        mkdir(Source().c_str(), 0755);
        WriteSource(kCount);
        Fault sync;
        sync.execOptions = {"--sync-fault", fault};
        RunResult run = Mailchain({"run", "Home", Source()}, sync);
        std::map<int, int> left = Census({Source()}, kCount);
        std::map<int, int> filed = Census({Inbox()}, kCount);
        if (fault[0] == 'k') {
            EXPECT_EQ(run.exitStatus, 99) << run.err;
            EXPECT_EQ(run.err, "fault_exec: killed\n") << "nothing reported";
            EXPECT_EQ(left, EachOnce(kCount)) << "no source removed";
            ASSERT_FALSE(filed.empty());
            EXPECT_EQ(filed, EachOnce((int)filed.size())) << "the first messages, each once";
            EXPECT_LT(filed.size(), static_cast<size_t>(kCount));
        } else {
            // The first batch undone and reported, the later one filed: each message once.
            EXPECT_EQ(run.exitStatus, 1) << run.err;
            EXPECT_EQ(Census({Inbox(), Source()}, kCount), EachOnce(kCount));
            EXPECT_EQ(left.count(0), 1u);
            EXPECT_EQ(filed.count(kCount - 1), 1u);
            EXPECT_TRUE(Contains(run.err, Source() + "/0000.eml: not filed")) << run.err;
            EXPECT_TRUE(Contains(run.err, "Input/output error")) << run.err;
            RunResult again = Mailchain({"run", "Home", Source()});
            EXPECT_EQ(again.exitStatus, 0) << again.err;
            EXPECT_EQ(Census({Inbox(), Source()}, kCount), EachOnce(kCount));
        }
    }
}

TEST_F(MailchainFaults, DeliverKilledWhileReadingTheMessageLeavesNoSpoolFile) {
    HomeChain().Write(ChainFile());
    std::string text = MessageText(1);
    Fault fault;
    fault.execOptions = {"--kill-after-input", std::to_string(text.size() / 2)};
    RunResult run = Mailchain({"deliver", "Home"}, fault, text);
    ASSERT_EQ(run.exitStatus, 99) << run.err;
    // The sender still has the message; nothing that looks like one was left behind.
    for (const std::string& name : ListDir(Spool()))
        EXPECT_EQ(name[0], '.') << name;
    EXPECT_EQ(ListDir(Inbox()), std::vector<std::string>{});
    // What the killed delivery left goes with the next one.
    RunResult next = Mailchain({"deliver", "Home"}, {}, MessageText(2));
    EXPECT_EQ(next.exitStatus, 0) << next.err;
    EXPECT_EQ(ListDir(Spool()), std::vector<std::string>{});
    EXPECT_EQ(Census({Inbox()}, 3), (std::map<int, int>{{2, 1}}));
}

TEST_F(MailchainFaults, DeliverStoppedByASignalFailsAndLeavesNothing) {
    HomeChain().Write(ChainFile());
    std::string text = MessageText(1);
    for (int sig : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(sig);
        Fault fault;
        fault.execOptions = {"--kill-after-input", std::to_string(text.size() / 2), "--kill-signal",
                             std::to_string(sig)};
        RunResult run = Mailchain({"deliver", "Home"}, fault, text);
        EXPECT_EQ(run.exitStatus, 75) << run.err;
        EXPECT_EQ(ListDir(Spool()), std::vector<std::string>{});
        EXPECT_EQ(ListDir(Inbox()), std::vector<std::string>{});
    }
}

TEST_F(MailchainFaults, RetriedDeliveryIsFiledOnce) {
    // Three tries into an inbox that cannot be made, then the fault is mended and the sender
    // tries once more; a run over the spool folder finds nothing of the failed tries.
    WriteFile(Home() + "/mail", "a file where the mail folder would go");
    HomeChain().Write(ChainFile());
    std::string text = MessageText(4);
    for (int attempt = 0; attempt < 3; attempt++) {
        RunResult failed = Mailchain({"deliver", "Home"}, {}, text);
        EXPECT_EQ(failed.exitStatus, 75) << failed.err;
        EXPECT_TRUE(Contains(failed.err, "message not filed: ")) << failed.err;
        EXPECT_EQ(ListDir(Spool()), std::vector<std::string>{});
    }
    std::filesystem::remove(Home() + "/mail");
    RunResult filed = Mailchain({"deliver", "Home"}, {}, text);
    EXPECT_EQ(filed.exitStatus, 0) << filed.err;
    RunResult run = Mailchain({"run", "Home", Spool()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    EXPECT_EQ(Census({Inbox(), Spool()}, 5), (std::map<int, int>{{4, 1}}));
}

TEST_F(MailchainFaults, AddonsThatDoNotLoad) {
    WriteFile(fRoot / "modules/Garbage Stage", "this is no shared object");
    WriteFile(fRoot / "modules/Empty Stage", "");
    for (const char* addon : {"Garbage Stage", "Empty Stage"}) {
        SCOPED_TRACE(addon);
        HomeChain().Stage(addon).Write(ChainFile());
        WriteSource(3);

        RunResult deliver = Mailchain({"deliver", "Home"}, {}, MessageText(7));
        EXPECT_EQ(deliver.exitStatus, 75);
        EXPECT_TRUE(Contains(deliver.err, addon)) << deliver.err;
        EXPECT_EQ(ListDir(Spool()), std::vector<std::string>{}) << "the sender keeps it";

        RunResult run = Mailchain({"run", "Home", Source()});
        EXPECT_EQ(run.exitStatus, 78);
        EXPECT_TRUE(Contains(run.err, addon)) << run.err;
        EXPECT_EQ(Census({Source()}, 3), EachOnce(3));
        EXPECT_EQ(ListDir(Inbox()), std::vector<std::string>{});
    }
}

TEST_F(MailchainFaults, NoticesThatCannotBeWrittenChangeNothing) {
    // The herald's line goes to standard output, -v's lines to standard error; either is a
    // pipe whose reader has gone.
    HomeChain().Stage("Arrival Herald").Set("notification_method", 32).Write(ChainFile());
    struct Case {
        std::vector<std::string> args;
        const char* brokenFd;
    } cases[] = {
        {{"deliver", "Home"}, "1"},
        {{"deliver", "-v", "Home"}, "2"},
        {{"run", "Home", Source()}, "1"},
        {{"run", "-v", "Home", Source()}, "2"},
    };
    int next = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0] + " with descriptor " + c.brokenFd + " broken");
        std::filesystem::remove_all(Inbox());
        int message = next++;
        std::string input;
        if (c.args[0] == "run")
            WriteFile(Source() + "/m.eml", MessageText(message));
        else
            input = MessageText(message);
        Fault fault;
        fault.execOptions = {"--broken-pipe", c.brokenFd};
        RunResult result = Mailchain(c.args, fault, input);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(Census({Inbox(), Source()}, 4), (std::map<int, int>{{message, 1}}));
    }
}

TEST_F(MailchainFaults, RunTakesNoLinkAndNothingThatIsNoRegularFile) {
    std::string outside = fRoot / "outside";
    mkdir(outside.c_str(), 0755);
    WriteFile(outside + "/target", MessageText(9));
    WriteFile(outside + "/0001.eml", MessageText(1));
    HomeChain().Write(ChainFile());
    WriteSource(1);
    std::string evil = Source() + "/evil";
    ASSERT_EQ(symlink((outside + "/target").c_str(), evil.c_str()), 0);
    ASSERT_EQ(symlink(outside.c_str(), (Source() + "/folder-link").c_str()), 0);
    ASSERT_EQ(symlink("/dev/zero", (Source() + "/zero").c_str()), 0);
    ASSERT_EQ(mkfifo((Source() + "/pipe").c_str(), 0600), 0);
    mkdir((Source() + "/sub").c_str(), 0755);
    WriteFile(Source() + "/sub/0002.eml", MessageText(2));

    RunResult run = Mailchain({"run", "Home", Source()});
    EXPECT_EQ(run.exitStatus, 0) << run.err;
    for (const char* line :
         {"/evil: skipped, a symbolic link", "/folder-link: skipped, a symbolic link",
          "/zero: skipped, a symbolic link", "/pipe: skipped, a named pipe",
          "/sub: skipped, a folder"})
        EXPECT_TRUE(Contains(run.err, "mailchain: " + Source() + line)) << run.err;
    EXPECT_EQ(Census({Inbox()}, 10), (std::map<int, int>{{0, 1}}));
    // Nothing outside the folders given was written, and every other entry is as it was.
    EXPECT_EQ(ReadFile(outside + "/target"), MessageText(9));
    EXPECT_EQ(quilltest::ListAttrNames(outside + "/target"), std::vector<std::string>{});
    EXPECT_EQ(ListDir(outside), (std::vector<std::string>{"0001.eml", "target"}));
    EXPECT_EQ(ListDir(Source()),
              (std::vector<std::string>{"evil", "folder-link", "pipe", "sub", "zero"}));
    EXPECT_EQ(ReadFile(Source() + "/sub/0002.eml"), MessageText(2));
}

TEST_F(MailchainFaults, LeftoversOfDeadDeliveriesGoAndFilingByLinkReadsNoFolder) {
    // A hidden copy that a killed filing left in the inbox, a spool file of a killed delivery,
    // and the same of processes that still live (this one holds their locks). The spool file
    // goes with the next delivery; the copy waits for the next copy into the inbox (the filing
    // tests), as a filing by link never reads the folder it files into.
    HomeChain().Write(ChainFile());
    struct Case {
        std::vector<std::string> args;
    } cases[] = {{{"deliver", "Home"}}, {{"run", "Home", Source()}}};
    int message = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args[0]);
        std::filesystem::remove_all(Inbox());
        std::filesystem::remove_all(Spool());
        std::filesystem::create_directories(Inbox());
        std::filesystem::create_directories(Spool());
        std::vector<int> held;
        for (const std::string& dir : {Inbox() + "/.filing-", Spool() + "/.incoming-"}) {
            WriteFile(dir + "dead01", MessageText(8).substr(0, 50));
            WriteFile(dir + "live01", MessageText(9).substr(0, 50));
            int fd = open((dir + "live01").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(flock(fd, LOCK_EX), 0);
            held.push_back(fd);
        }
        WriteFile(Inbox() + "/.notes", "a hidden file of the user's");

        std::string input;
        if (c.args[0] == "run")
            WriteFile(Source() + "/m.eml", MessageText(message));
        else
            input = MessageText(message);
        RunResult result = Mailchain(c.args, {}, input);
        for (int fd : held)
            close(fd);
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(Census({Inbox()}, 10), (std::map<int, int>{{message, 1}}));
        std::vector<std::string> inbox = ListDir(Inbox());
        EXPECT_EQ(std::vector<std::string>(inbox.begin(), inbox.begin() + 3),
                  (std::vector<std::string>{".filing-dead01", ".filing-live01", ".notes"}));
        EXPECT_EQ(inbox.size(), 4u);
        if (c.args[0] == "deliver") {
            EXPECT_EQ(ListDir(Spool()), std::vector<std::string>{".incoming-live01"});
        }
        message++;
    }
}

TEST_F(MailchainFaults, RunIntoAnUnwritableDestinationLeavesEveryMessage) {
    WriteFile(Home() + "/plain-file", "a file where a folder would go");
    HomeChain("plain-file/in").Write(ChainFile());
    WriteSource(3);
    RunResult run = Mailchain({"run", "Home", Source()});
    EXPECT_EQ(run.exitStatus, 1);
    for (const char* name : {"0000.eml", "0001.eml", "0002.eml"})
        EXPECT_TRUE(Contains(run.err, Source() + "/" + name + ": not filed")) << run.err;
    EXPECT_TRUE(Contains(run.err, "Not a directory")) << run.err;
    EXPECT_EQ(Census({Source()}, 3), EachOnce(3));
}

TEST_F(MailchainFaults, RunWithABrokenChainFileTouchesNothing) {
    WriteFile(ChainFile(), "name = \"Home\"\nid = [\n");
    WriteSource(2);
    RunResult run = Mailchain({"run", "Home", Source()});
    EXPECT_EQ(run.exitStatus, 78);
    EXPECT_TRUE(Contains(run.err, "home.toml:2:")) << run.err;
    EXPECT_EQ(Census({Source()}, 2), (std::map<int, int>{{0, 1}, {1, 1}}));
}

} // namespace
