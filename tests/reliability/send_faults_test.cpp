// mailchain send when the way out fails: the sending command missing, failing, killed, or
// mailchain itself killed while the command runs. The message is never marked "Sent" and
// stays pending for the next try.
#include <fcntl.h>
#include <filesystem>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>

#include <gtest/gtest.h>

#include "tests/common/chain_text.h"
#include "tests/common/host_run.h"
#include "tests/reliability/fault_run.h"

namespace {

using quilltest::ListDir;
using quilltest::ReadFile;
using quilltest::RunResult;
using quilltest::TempDir;
using quilltest::WriteFile;
using reliabilitytest::Fault;
using reliabilitytest::RunUnder;

const char kMessage[] = "From: ann@example.org\nTo: bob@example.org\nSubject: outgoing\n\n"
                        "the text\n";

// Whether the process whose pid is `pidText` is gone (or a zombie) within ten seconds.
bool ProcessEnds(const std::string& pidText) {
    int pid = atoi(pidText.c_str());
    if (pid <= 0)
        return false;
    for (int i = 0; i < 1000; i++) {
        std::string stat = quilltest::ReadFile("/proc/" + std::to_string(pid) + "/stat");
        size_t paren = stat.rfind(')');
        if (paren == std::string::npos || stat.compare(paren + 1, 3, " Z ") == 0)
            return true;
        usleep(10 * 1000);
    }
    return false;
}

class SendFaults : public ::testing::Test {
  protected:
    std::string Queue() const { return fRoot / "queue"; }

    void SetUp() override {
        for (const char* dir : {"home", "config", "config/chains", "data", "seen"})
            mkdir((fRoot / dir).c_str(), 0755);
    }

    std::string ChainFile() const { return fRoot / "config/chains/work.toml"; }
    // The outbound chain "Work" through Outbox, sending with `command`; a test writes it to
    // ChainFile().
    quilltest::ChainText WorkChain(const std::vector<std::string>& command) const {
        quilltest::ChainText chain("Work", 2);
        chain.Queue(Queue()).ListKey("send_command", command).Stage("Outbox").Set("path", Queue());
        return chain;
    }

    RunResult Mailchain(const std::vector<std::string>& args, const Fault& fault = {},
                        const std::string& input = "") {
        quilltest::RunOptions options =
            quilltest::HostRunOptions(fRoot.path(), fRoot / "home", input);
        options.env.push_back("SEEN=" + (fRoot / "seen"));
        return RunUnder(fault, "mailchain", args, options);
    }

    // The one queued file.
    std::string Queued() {
        std::vector<std::string> names = ListDir(Queue());
        EXPECT_EQ(names.size(), 1u);
        return names.empty() ? "" : Queue() + "/" + names[0];
    }

    std::string Status(const std::string& path) {
        std::string value;
        return quilltest::ReadRawAttr(path, "MAIL:status", &value) ? value : "(absent)";
    }

    TempDir fRoot;
};

TEST_F(SendFaults, CommandMissingFailingOrKilledMarksTheMessageError) {
    struct Case {
        const char* what;
        std::vector<std::string> command;
        std::string reason; // in the "failed" line
    } cases[] = {
        {"missing", {fRoot / "no-such-sendmail"}, "no-such-sendmail"},
        {"failing", {"/bin/sh", "-c", "cat >/dev/null; exit 75"}, "75"},
        {"killed", {"/bin/sh", "-c", "head -c 10 >/dev/null; kill -KILL $$"}, "signal"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WorkChain(c.command).Write(ChainFile());
        std::filesystem::remove_all(Queue());
        ASSERT_EQ(Mailchain({"queue", "Work"}, {}, kMessage).exitStatus, 0);
        std::string queued = Queued();

        RunResult send = Mailchain({"send", "Work"});
        EXPECT_EQ(send.exitStatus, 1) << send.err;
        std::string failedLine = "failed " + queued.substr(Queue().size() + 1) + ": ";
        size_t at = send.out.find(failedLine);
        ASSERT_NE(at, std::string::npos) << send.out;
        EXPECT_NE(send.out.find(c.reason, at), std::string::npos) << send.out;
        EXPECT_NE(send.out.find("0 sent, 1 failed"), std::string::npos) << send.out;

        EXPECT_EQ(Status(queued), std::string("CSTRError", 10));
        std::string flags;
        EXPECT_FALSE(quilltest::ReadRawAttr(queued, "MAIL:flags", &flags)) << "sent flags set";
        EXPECT_EQ(ReadFile(queued), kMessage);
        // Still pending: the next send offers it again.
        RunResult again = Mailchain({"send", "Work"});
        EXPECT_NE(again.out.find(failedLine), std::string::npos) << again.out;
    }
}

TEST_F(SendFaults, KilledWhileTheCommandRunsLeavesTheMessagePending) {
    // The command takes the message, says so with a file that holds its pid (written whole
    // under a hidden name first), and is still at work when mailchain is killed.
    WorkChain({"/bin/sh", "-c",
               "cat >\"$SEEN/got\"; echo $$ >\"$SEEN/.pid\"; mv \"$SEEN/.pid\" \"$SEEN/pid\"; "
               "exec sleep 30 >/dev/null 2>&1"})
        .Write(ChainFile());
    ASSERT_EQ(Mailchain({"queue", "Work"}, {}, kMessage).exitStatus, 0);
    std::string queued = Queued();

    Fault fault;
    fault.execOptions = {"--kill-when-entries", fRoot / "seen", "2", "--kill-program-only"};
    RunResult send = Mailchain({"send", "Work"}, fault);
    ASSERT_EQ(send.exitStatus, 99) << send.err;
    // The command went with mailchain, although the kill reached mailchain alone.
    EXPECT_TRUE(ProcessEnds(ReadFile(fRoot / "seen/pid")));
    EXPECT_NE(Status(queued), std::string("CSTRSent", 9));
    EXPECT_EQ(ReadFile(queued), kMessage);
    EXPECT_EQ(ListDir(Queue()).size(), 1u);
}

} // namespace

TEST_F(SendFaults, DeletionByARuleIsNoFailureToStoreTheStatus) {
    // A rule deletes every message; the producer's callback then marks a file that the host
    // removed on purpose.
    quilltest::ChainText("Work", 2)
        .Queue(Queue())
        .ListKey("send_command", {"/bin/sh", "-c", "cat >\"$SEEN/sent\""})
        .Stage("Outbox")
        .Stage("Header Reader")
        .Stage("Rule Sieve")
        .Set("attribute", "Subject")
        .Set("regex", "*")
        .Set("do_what", 2)
        .Set("argument", "")
        .Write(ChainFile());
    ASSERT_EQ(Mailchain({"queue", "Work"}, {}, kMessage).exitStatus, 0);
    std::string name = Queued().substr(Queue().size() + 1);

    RunResult send = Mailchain({"send", "Work"});
    EXPECT_EQ(send.exitStatus, 0) << send.err;
    EXPECT_EQ(send.out, "deleted " + name + " by \"Rule Sieve\"\n0 sent, 0 failed, 1 deleted\n");
    EXPECT_EQ(send.err, "");
    EXPECT_EQ(ListDir(Queue()), std::vector<std::string>{});
    EXPECT_EQ(ListDir(fRoot / "seen"), std::vector<std::string>{});
}

// Fills the attribute space of the file at `path` until not even one more byte fits.
void FillAttributeSpace(const std::string& path) {
    int count = 0;
    for (size_t size = 4096; size > 0; size /= 2) {
        std::string value(size, 'f');
        while (setxattr(path.c_str(), ("user.fill" + std::to_string(count)).c_str(), value.data(),
                        value.size(), 0) == 0)
            count++;
    }
}

TEST_F(SendFaults, QueueRefusesAMessageWhoseStatusDoesNotFit) {
    WorkChain({"/bin/sh", "-c", "cat >>\"$SEEN/sent\""}).Write(ChainFile());
    std::string message = "From: ann@example.org\nTo: " + std::string(3950, 'b') +
                          "@example.org\nSubject: crowded\n\nthe text\n";
    RunResult queued = Mailchain({"queue", "Work"}, {}, message);
    EXPECT_EQ(queued.exitStatus, 73);
    EXPECT_TRUE(quilltest::Contains(queued.err, "mailchain: not queued: cannot store "
                                                "\"MAIL:status\" \"Pending\""))
        << queued.err;
    EXPECT_TRUE(quilltest::Contains(queued.err, "No space left on device")) << queued.err;
    EXPECT_EQ(ListDir(Queue()), std::vector<std::string>{}); // hidden files included
}

TEST_F(SendFaults, ASentMessageThatCannotBeMarkedIsSetAside) {
    WorkChain({"/bin/sh", "-c", "cat >>\"$SEEN/sent\""}).Write(ChainFile());
    mkdir(Queue().c_str(), 0700);
    // Put there by hand, with no room left for the "Sent" mark.
    WriteFile(Queue() + "/by hand", kMessage);
    FillAttributeSpace(Queue() + "/by hand");

    RunResult send = Mailchain({"send", "Work"});
    EXPECT_EQ(send.exitStatus, 0) << send.err;
    EXPECT_EQ(send.out, "sent by hand\n1 sent, 0 failed\n");
    EXPECT_TRUE(quilltest::Contains(send.err, "mailchain: by hand was sent but cannot be marked "
                                              "\"Sent\"; moved to " +
                                                  Queue() + "/sent-unmarked/by hand"))
        << send.err;
    EXPECT_EQ(ListDir(Queue()), std::vector<std::string>{"sent-unmarked"});
    EXPECT_EQ(ReadFile(Queue() + "/sent-unmarked/by hand"), kMessage);

    // Nothing is pending any more: the message went out once.
    RunResult again = Mailchain({"send", "Work"});
    EXPECT_EQ(again.exitStatus, 0) << again.err;
    EXPECT_EQ(again.out, "0 sent, 0 failed\n");
    EXPECT_EQ(ReadFile(fRoot / "seen/sent"), kMessage);
}

TEST_F(SendFaults, ACommandThatDoesNotFinishInTimeIsEndedWithItsGroup) {
    // The command leaves a child of its own behind, and neither ever ends by itself.
    WorkChain({"/bin/sh", "-c", "cat >/dev/null; sleep 60 & echo $! >\"$SEEN/child\"; wait"})
        .Key("send_timeout", 1)
        .Write(ChainFile());
    ASSERT_EQ(Mailchain({"queue", "Work"}, {}, kMessage).exitStatus, 0);
    std::string queued = Queued();

    RunResult send = Mailchain({"send", "Work"});
    EXPECT_EQ(send.exitStatus, 1) << send.err;
    EXPECT_TRUE(quilltest::Contains(send.out, ": \"/bin/sh\" did not finish within 1 second; "
                                              "it was stopped\n0 sent, 1 failed\n"))
        << send.out;
    EXPECT_EQ(Status(queued), std::string("CSTRError", 10));
    EXPECT_TRUE(ProcessEnds(ReadFile(fRoot / "seen/child")));
    // The lock went with the run: the next send offers the message again.
    RunResult again = Mailchain({"send", "Work"});
    EXPECT_TRUE(quilltest::Contains(again.out, "0 sent, 1 failed")) << again.out << again.err;

    for (const char* bad : {"0", "-5", "\"soon\""}) {
        SCOPED_TRACE(bad);
        WorkChain({"/bin/true"}).RawKey("send_timeout", bad).Write(ChainFile());
        RunResult refused = Mailchain({"send", "Work"});
        EXPECT_EQ(refused.exitStatus, 78);
        EXPECT_TRUE(quilltest::Contains(refused.err, "\"send_timeout\" must be a whole number of "
                                                     "seconds, at least 1"))
            << refused.err;
    }
}

TEST_F(SendFaults, TwoSendsAtOnceSendEveryMessageOnce) {
    // A slow command, so that the second send starts while the first is at work.
    WorkChain({"/bin/sh", "-c", "cat >>\"$SEEN/log\"; sleep 0.05"}).Write(ChainFile());
    const int kCount = 10;
    std::string expected;
    for (int i = 0; i < kCount; i++) {
        std::string text = "From: ann@example.org\nTo: bob@example.org\nSubject: message " +
                           std::to_string(i) + "\n\nbody " + std::to_string(i) + "\n";
        ASSERT_EQ(Mailchain({"queue", "Work"}, {}, text).exitStatus, 0);
        expected += text;
    }
    RunResult first, second;
    std::thread other([&] { second = Mailchain({"send", "Work"}); });
    first = Mailchain({"send", "Work"});
    other.join();

    int sent = 0;
    for (const RunResult* run : {&first, &second}) {
        if (run->exitStatus == 75) {
            EXPECT_TRUE(quilltest::Contains(run->err, "another send is working on")) << run->err;
            continue;
        }
        EXPECT_EQ(run->exitStatus, 0) << run->err;
        size_t summary = run->out.rfind('\n', run->out.size() - 2);
        sent += atoi(run->out.c_str() + (summary == std::string::npos ? 0 : summary + 1));
    }
    EXPECT_EQ(sent, kCount) << first.out << second.out;
    // Queued names sort by thread ("message N"), so the log holds each message once, in order.
    EXPECT_EQ(ReadFile(fRoot / "seen/log"), expected);
}

TEST_F(SendFaults, LeftoversOfDeadProcessesGoWhenTheQueueIsUsed) {
    WorkChain({"/bin/sh", "-c", "cat >>\"$SEEN/sent\""}).Write(ChainFile());
    const std::string spool = fRoot / "data/quillmail/spool";
    // A queue killed while it reads the message leaves its hidden file; the next one removes it.
    Fault kill;
    kill.execOptions = {"--kill-after-input", "20"};
    ASSERT_EQ(Mailchain({"queue", "Work"}, kill, kMessage).exitStatus, 99);
    ASSERT_EQ(ListDir(Queue()).size(), 1u);
    EXPECT_EQ(ListDir(Queue())[0].rfind(".queue-", 0), 0u);
    ASSERT_EQ(Mailchain({"queue", "Work"}, {}, kMessage).exitStatus, 0);
    EXPECT_EQ(ListDir(Queue()).size(), 1u);
    EXPECT_NE(ListDir(Queue()).back()[0], '.');

    // A leftover of a dead process, and one of a live process (this one holds its lock), in
    // the folder that the command uses: the queue's hidden files, a send's placeholders.
    struct Case {
        const char* command;
        std::string dir;
        const char* prefix;
    } cases[] = {
        {"queue", Queue(), ".queue-"}, {"send", Queue(), ".queue-"}, {"send", spool, ".outbound-"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + ", " + c.prefix);
        std::filesystem::remove_all(Queue());
        std::filesystem::remove_all(spool);
        ASSERT_EQ(Mailchain({"queue", "Work"}, {}, kMessage).exitStatus, 0);
        std::filesystem::create_directories(c.dir);
        const std::string prefix = c.dir + "/" + c.prefix;
        WriteFile(prefix + "dead01", "From: a part");
        WriteFile(prefix + "live01", "From: a part");
        int held = open((prefix + "live01").c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_EQ(flock(held, LOCK_EX), 0);
        RunResult run = Mailchain({c.command, "Work"}, {}, kMessage);
        close(held);
        EXPECT_EQ(run.exitStatus, 0) << run.err;
        std::vector<std::string> leftovers;
        for (const std::string& name : ListDir(c.dir))
            if (name.rfind(c.prefix, 0) == 0)
                leftovers.push_back(name);
        EXPECT_EQ(leftovers, std::vector<std::string>{std::string(c.prefix) + "live01"});
    }
}
