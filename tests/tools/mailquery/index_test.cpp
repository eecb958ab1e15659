// The index against the attributes: filing writes into it (read here straight from the index,
// before any query could mend it), a process killed before its index commit, changes by other
// programs, watch and an overflow of its events, deliveries during queries, and an index that
// cannot be written or is damaged.
#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <linux/fs.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <thread>

#include "mailkit/query/mail_index.h"
#include "tests/tools/mailquery/query_store.h"

namespace {

using querytest::MessageText;
using querytest::QueryStore;
using quilltest::Contains;
using quilltest::RunResult;
using quilltest::SplitLines;

// What the index holds for `query`, read without bringing it up to date first: what filing
// wrote, not what a query would mend.
std::vector<std::string> Indexed(const QueryStore& store, const std::string& text) {
    std::unique_ptr<MailIndex> index;
    std::string error;
    EXPECT_EQ(MailIndex::Open(store.Index(), false, &index, &error), B_OK) << error;
    if (!index)
        return {};
    Query query;
    EXPECT_EQ(ParseQuery(text, time(nullptr), &query, nullptr), B_OK);
    std::vector<QueryResultRow> rows;
    size_t count = 0;
    EXPECT_EQ(index->Select(query, {}, false, &rows, &count, &error), B_OK) << error;
    SortResults(&rows, ResultOrder::kPath);
    std::vector<std::string> paths;
    for (const QueryResultRow& row : rows)
        paths.push_back(row.Path());
    return paths;
}

std::vector<std::string> Scanned(const QueryStore& store, const std::string& query) {
    return SplitLines(store.Mailquery({"--scan", query}).out);
}

void ExpectCheckClean(const QueryStore& store) {
    RunResult check = store.Mailquery({"index", "check"});
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
    EXPECT_EQ(check.out, "");
}

// A mailquery started in the background, its standard output read line by line.
class Background {
  public:
    Background(const QueryStore& store, const std::vector<std::string>& args) {
        int out[2];
        EXPECT_EQ(pipe(out), 0);
        quilltest::RunOptions options = store.Options();
        fPid = fork();
        if (fPid == 0) {
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
            for (const std::string& entry : options.env)
                putenv(strdup(entry.c_str()));
            std::vector<char*> argv;
            std::string program = quilltest::BinPath("mailquery");
            argv.push_back(program.data());
            std::vector<std::string> copy = args;
            for (std::string& arg : copy)
                argv.push_back(arg.data());
            argv.push_back(nullptr);
            execv(program.c_str(), argv.data());
            _exit(127);
        }
        close(out[1]);
        fOut = out[0];
    }
    ~Background() {
        if (fPid > 0) {
            kill(fPid, SIGKILL);
            waitpid(fPid, nullptr, 0);
        }
        close(fOut);
    }
    pid_t Pid() const { return fPid; }

    // The next line, or "" when none came within `seconds`.
    std::string Line(int seconds = 20) {
        const time_t until = time(nullptr) + seconds;
        for (;;) {
            size_t end = fBuffer.find('\n');
            if (end != std::string::npos) {
                std::string line = fBuffer.substr(0, end);
                fBuffer.erase(0, end + 1);
                return line;
            }
            struct pollfd ready = {fOut, POLLIN, 0};
            const int left = (int)(until - time(nullptr));
            if (left <= 0 || poll(&ready, 1, left * 1000) <= 0)
                return "";
            char chunk[4096];
            ssize_t got = read(fOut, chunk, sizeof chunk);
            if (got <= 0)
                return "";
            fBuffer.append(chunk, (size_t)got);
        }
    }
    // Ends it with SIGTERM; its exit status.
    int Stop() {
        kill(fPid, SIGTERM);
        int status = 0;
        waitpid(fPid, &status, 0);
        fPid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    pid_t fPid = -1;
    int fOut = -1;
    std::string fBuffer;
};

void SetStatus(const std::string& path, const char* status) {
    std::string value = std::string("CSTR") + status + std::string(1, '\0');
    ASSERT_EQ(setxattr(path.c_str(), "user.MAIL:status", value.data(), value.size(), 0), 0) << path;
}

class IndexTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Rule Sieve: "archive me" moves, "@blocked.example" deletes; an outbound chain too.
        store.WriteChain({{"From", "*@blocked.example*", 2, ""}});
        quilltest::ChainText("Work", 2)
            .Queue("~/mail/out")
            .ListKey("send_command", {SendScript()})
            .Stage("Outbox")
            .Write(store.Root() + "/config/chains/work.toml");
        quilltest::WriteFile(SendScript(),
                             "#!/bin/sh\ncat >/dev/null\n"
                             "if [ -n \"$KILL_ON_SECOND\" ] && [ -e \"$KILL_ON_SECOND\" ]; "
                             "then kill -9 $PPID; sleep 5; fi\n"
                             "[ -n \"$KILL_ON_SECOND\" ] && touch \"$KILL_ON_SECOND\"\n"
                             "exit 0\n");
        ASSERT_EQ(chmod(SendScript().c_str(), 0755), 0);
        // The first query makes the index.
        RunResult first = store.Mailquery({"exists(from)"});
        ASSERT_EQ(first.exitStatus, 1) << first.err;
    }

    std::string SendScript() const { return store.Root() + "/send"; }
    std::string Inbox() const { return store.Home() + "/mail/in"; }

    void Deliver(const std::string& from, const std::string& subject) {
        RunResult result = store.Mailchain({"deliver", "Home"}, MessageText(from, subject));
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.err, "");
    }

    QueryStore store;
};

TEST_F(IndexTest, FilingWritesWhatItDidIntoTheIndex) {
    Deliver("ann@example.org", "lunch");
    Deliver("bob@example.org", "please archive me");
    Deliver("spam@blocked.example", "offer");
    EXPECT_EQ(Indexed(store, "exists(from)"), Scanned(store, "exists(from)"));
    EXPECT_EQ(Indexed(store, "exists(from)").size(), 2u);
    const std::string archived = "in '" + store.Home() + "/mail/archive'";
    EXPECT_EQ(Indexed(store, archived), Scanned(store, archived));
    EXPECT_EQ(Indexed(store, archived).size(), 1u);

    // A run over files put into the inbox by hand: moves and deletes, one batch.
    quilltest::WriteFileIn(Inbox() + "/new/a", MessageText("cy@example.org", "archive me too"));
    quilltest::WriteFileIn(Inbox() + "/new/b", MessageText("x@blocked.example", "again"));
    quilltest::WriteFileIn(Inbox() + "/new/c", MessageText("dee@example.org", "hello"));
    RunResult run = store.Mailchain({"run", "Home", Inbox() + "/new"});
    ASSERT_EQ(run.exitStatus, 0) << run.err;
    // The hand-written files were never indexed; what the run filed is.
    EXPECT_EQ(Indexed(store, "exists(from)"), Scanned(store, "exists(from)"));
    EXPECT_EQ(Indexed(store, "exists(from)").size(), 4u);

    // Queued, then sent: Pending, then Sent.
    for (const char* subject : {"out one", "out two"}) {
        RunResult queued =
            store.Mailchain({"queue", "Work"}, MessageText("me@example.org", subject));
        ASSERT_EQ(queued.exitStatus, 0) << queued.err;
    }
    EXPECT_EQ(Indexed(store, "status == Pending").size(), 2u);
    RunResult sent = store.Mailchain({"send", "Work"});
    ASSERT_EQ(sent.exitStatus, 0) << sent.err << sent.out;
    EXPECT_EQ(Indexed(store, "status == Sent && flags has 2"), Scanned(store, "status == Sent"));
    EXPECT_EQ(Indexed(store, "status == Sent").size(), 2u);

    // A mailbox split into an indexed folder.
    quilltest::WriteFile(store.Root() + "/box.mbox",
                         "From a@example.org Fri Mar  1 09:00:00 2024\n" +
                             MessageText("a@example.org", "split one") +
                             "\nFrom b@example.org Fri Mar  1 09:00:00 2024\n" +
                             MessageText("b@example.org", "split two"));
    RunResult split = quilltest::RunProgram(
        "spoolsplit", {store.Root() + "/box.mbox", Inbox() + "/split"}, store.Options());
    ASSERT_EQ(split.exitStatus, 0) << split.err << split.out;
    EXPECT_EQ(Indexed(store, "subject == 'split*'").size(), 2u);
    EXPECT_EQ(Indexed(store, "exists(from)"), Scanned(store, "exists(from)"));
    ExpectCheckClean(store);
}

TEST_F(IndexTest, AProcessKilledBeforeItsIndexCommitIsCaughtByTheNextQuery) {
    Deliver("bob@example.org", "first");
    // Killed right after the filing's last sync (the file, then its folder): filed, not
    // indexed.
    RunResult killed = quilltest::Run({QUILL_FAULT_EXEC, "--sync-fault", "kill 2", "--",
                                       quilltest::BinPath("mailchain"), "deliver", "Home"},
                                      store.Options(MessageText("ann@example.org", "lunch")));
    ASSERT_EQ(killed.exitStatus, 99) << killed.err;
    ASSERT_EQ(Scanned(store, "exists(from)").size(), 2u);
    EXPECT_EQ(Indexed(store, "exists(from)").size(), 1u);
    ExpectCheckClean(store);
    EXPECT_EQ(Indexed(store, "exists(from)"), Scanned(store, "exists(from)"));

    // A send killed after its first message was marked: the marks are attributes only, which
    // no folder time shows; the send's note names the queue.
    for (const char* subject : {"out one", "out two"})
        ASSERT_EQ(
            store.Mailchain({"queue", "Work"}, MessageText("me@example.org", subject)).exitStatus,
            0);
    quilltest::RunOptions options = store.Options();
    options.env.push_back("KILL_ON_SECOND=" + store.Root() + "/sent-once");
    RunResult send = quilltest::RunProgram("mailchain", {"send", "Work"}, options);
    ASSERT_NE(send.exitStatus, 0);
    ASSERT_EQ(Scanned(store, "status == Sent").size(), 1u);
    EXPECT_EQ(Indexed(store, "status == Sent").size(), 0u);
    ExpectCheckClean(store);
    EXPECT_EQ(Indexed(store, "status == Sent"), Scanned(store, "status == Sent"));
}

TEST_F(IndexTest, ChangesByOtherProgramsAreCaught) {
    store.WriteFixture();
    ExpectCheckClean(store);
    const std::string home = store.Home();
    ASSERT_EQ(rename((home + "/mail/in/marta-1").c_str(), (home + "/mail/archive/marta-1").c_str()),
              0);
    ASSERT_EQ(unlink((home + "/mail/in/jonas").c_str()), 0);
    ASSERT_EQ(
        system(("cp -a '" + home + "/mail/archive/old' '" + home + "/mail/in/lists/copy'").c_str()),
        0);
    ASSERT_EQ(system(("rm -r '" + home + "/mail/in/lists/list-1'").c_str()), 0);
    EXPECT_EQ(
        SplitLines(store.Mailquery({"in ~/mail/archive"}).out),
        (std::vector<std::string>{home + "/mail/archive/marta-1", home + "/mail/archive/old"}));
    EXPECT_EQ(SplitLines(store.Mailquery({"exists(from)"}).out), Scanned(store, "exists(from)"));
    ExpectCheckClean(store);

    // An attribute written by another program leaves the folder's time alone: check sees it.
    // The value is "CSTR" "Read" NUL, as a mail reader marks a message read.
    RunResult setfattr = quilltest::Run({"/usr/bin/setfattr", "-n", "user.MAIL:status", "-v",
                                         "0x435354525265616400", home + "/mail/in/odd"});
    ASSERT_EQ(setfattr.exitStatus, 0) << setfattr.err << " (package attr)";
    RunResult check = store.Mailquery({"index", "check"});
    EXPECT_EQ(check.exitStatus, 1);
    EXPECT_EQ(check.out,
              home + "/mail/in/odd: MAIL:status is \"New\" in the index, \"Read\" in the file\n");
    // Mended, all of them: 0, with what was mended still listed.
    RunResult fixed = store.Mailquery({"index", "check", "--fix"});
    EXPECT_EQ(fixed.exitStatus, 0) << fixed.err;
    EXPECT_EQ(fixed.out, check.out);
    EXPECT_EQ(fixed.err, "mailquery: 1 difference mended\n");
    ExpectCheckClean(store);
    EXPECT_TRUE(Contains(store.Mailquery({"status == Read"}).out, home + "/mail/in/odd\n"));
}

TEST_F(IndexTest, WatchFollowsFilingsRemovalsAndAttributes) {
    store.WriteFixture();
    Background watch(store, {"watch", "status == Read || subject == '*lunch*'"});
    // Started: a change now is seen.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Deliver("ann@example.org", "lunch");
    std::string line = watch.Line();
    EXPECT_EQ(line.rfind("+ " + Inbox() + "/lunch ", 0), 0u) << line;
    SetStatus(Inbox() + "/marta-1", "Read");
    EXPECT_EQ(watch.Line(), "+ " + Inbox() + "/marta-1");
    ASSERT_EQ(unlink((Inbox() + "/marta-2").c_str()), 0);
    EXPECT_EQ(watch.Line(), "- " + Inbox() + "/marta-2");
    SetStatus(Inbox() + "/jonas", "New");
    EXPECT_EQ(watch.Line(), "- " + Inbox() + "/jonas");
    // The watch wrote what it saw into the index.
    EXPECT_EQ(Indexed(store, "status == Read"), Scanned(store, "status == Read"));
    ExpectCheckClean(store);
    EXPECT_EQ(watch.Stop(), 0);
}

// The wall clock's second, read as the watch reads it (time() may lag it by a tick).
int64_t WallSecond() {
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// A relative time moves with the clock: a message leaves `when > -5s` and enters `when < -5s`
// as its MAIL:when falls behind the bound, not before, also one filed after the watch began.
TEST_F(IndexTest, WatchFollowsRelativeTimesAsTheClockPassesThem) {
    const int64_t start = WallSecond();
    store.Write({"mail/in/recent", "r@example.org", "recent", "New", start});
    store.Write({"mail/in/old", "o@example.org", "old", "New", start - 3600});
    Background newer(store, {"watch", "--initial", "when > -5s"});
    Background older(store, {"watch", "--initial", "when < -5s"});
    ASSERT_EQ(newer.Line(), "+ " + Inbox() + "/recent");
    ASSERT_EQ(older.Line(), "+ " + Inbox() + "/old");
    const int64_t filed = WallSecond();
    store.Write({"mail/in/later", "l@example.org", "later", "New", filed});
    const std::map<std::string, int64_t> when = {{"recent", start}, {"later", filed}};

    struct Case {
        Background& watch;
        std::vector<std::string> expected; // sorted
        int64_t after;                     // the second from which a message's line may come
    } cases[] = {
        {newer, {"+ later", "- later", "- recent"}, 5},
        {older, {"+ later", "+ recent"}, 6},
    };
    for (Case& c : cases) {
        std::vector<std::string> seen;
        for (size_t i = 0; i < c.expected.size(); i++) {
            const std::string line = c.watch.Line();
            const int64_t at = WallSecond();
            ASSERT_GT(line.size(), Inbox().size() + 3) << "after " << seen.size() << " lines";
            const std::string name = line.substr(Inbox().size() + 3);
            seen.push_back(line.substr(0, 2) + name);
            // The first "+ later" of `newer` comes from filing, the others from the clock.
            if (line[0] == '-' || &c.watch == &older) {
                EXPECT_GE(at, when.at(name) + c.after) << line << " came early";
            }
        }
        std::sort(seen.begin(), seen.end());
        EXPECT_EQ(seen, c.expected);
        EXPECT_EQ(c.watch.Stop(), 0);
    }
}

TEST_F(IndexTest, WatchComparesEverythingAfterItsEventsOverflowed) {
    const int files = 200;
    for (int i = 0; i < files; i++)
        store.Write({"mail/in/m" + std::to_string(1000 + i), "x@example.org", "s", "New"});
    Background watch(store, {"watch", "status == Read"});
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Stopped, it cannot read its queue: more changes than the kernel keeps for it.
    ASSERT_EQ(kill(watch.Pid(), SIGSTOP), 0);
    std::ifstream limit("/proc/sys/fs/inotify/max_queued_events");
    long queued = 16384;
    limit >> queued;
    const long rounds = queued / files + 2;
    for (long round = 0; round < rounds; round++) {
        for (int i = 0; i < files; i++)
            SetStatus(Inbox() + "/m" + std::to_string(1000 + i), (round + i) % 2 ? "Read" : "New");
    }
    ASSERT_EQ(kill(watch.Pid(), SIGCONT), 0);
    std::vector<std::string> entered;
    std::vector<std::string> expected;
    for (int i = 0; i < files; i++) {
        if ((rounds - 1 + i) % 2)
            expected.push_back("+ " + Inbox() + "/m" + std::to_string(1000 + i));
    }
    while (entered.size() < expected.size()) {
        std::string line = watch.Line();
        if (line.empty())
            break;
        entered.push_back(line);
    }
    std::sort(entered.begin(), entered.end());
    EXPECT_EQ(entered, expected);
    ExpectCheckClean(store);
}

TEST_F(IndexTest, DeliveriesWhileQueriesRunLoseNothingAndLockNothing) {
    const int deliveries = 40;
    std::atomic<bool> done{false};
    std::thread deliver([&] {
        for (int i = 0; i < deliveries; i++)
            Deliver("sender" + std::to_string(i) + "@example.org", "message " + std::to_string(i));
        done = true;
    });
    size_t last = 0;
    int queries = 0;
    while (!done || queries < 5) {
        RunResult result = store.Mailquery({"--count", "from == 'sender*'"});
        EXPECT_EQ(result.err, "");
        const size_t count = (size_t)atol(result.out.c_str());
        EXPECT_EQ(result.exitStatus, count > 0 ? 0 : 1);
        EXPECT_GE(count, last) << "a delivered message left the result";
        EXPECT_LE(count, (size_t)deliveries);
        last = count;
        queries++;
    }
    deliver.join();
    EXPECT_EQ(store.Mailquery({"--count", "from == 'sender*'"}).out,
              std::to_string(deliveries) + "\n");
    ExpectCheckClean(store);
}

TEST_F(IndexTest, WhatDeliveriesLeftInTheJournalIsReadByTheNextProcess) {
    // Deliveries copy the journal back into the file only now and then: past one copy, and
    // the rows after it only in the journal, each read by a process that opens the index anew.
    for (int i = 0; i < 40; i++) {
        Deliver("sender" + std::to_string(i) + "@example.org", "message " + std::to_string(i));
        if (i % 13 == 0) {
            EXPECT_EQ(Indexed(store, "from == 'sender*'"), Scanned(store, "from == 'sender*'"));
        }
    }
    EXPECT_EQ(Indexed(store, "from == 'sender*'").size(), 40u);
    EXPECT_EQ(Indexed(store, "exists(from)"), Scanned(store, "exists(from)"));
    ExpectCheckClean(store);
}

TEST_F(IndexTest, AnInboxThatFilingMadeAndAnotherProgramRemovedLeavesNothingBehind) {
    // The first query saw no inbox; filing made it and indexed into it; `rm -r` took it away
    // before any query looked again.
    Deliver("ann@example.org", "first");
    Deliver("bob@example.org", "second");
    ASSERT_EQ(system(("rm -r '" + Inbox() + "'").c_str()), 0);
    RunResult query = store.Mailquery({"--count", "exists(from)"});
    EXPECT_EQ(query.out, "0\n") << query.err;
    EXPECT_EQ(query.exitStatus, 1);
    Deliver("cy@example.org", "third");
    EXPECT_EQ(SplitLines(store.Mailquery({"exists(from)"}).out), Scanned(store, "exists(from)"));
    ExpectCheckClean(store);
}

TEST_F(IndexTest, AnIndexThatCannotBeWrittenOrIsDamagedStopsNoDelivery) {
    Deliver("ann@example.org", "first");
    {
        quilltest::InodeFlag immutable(store.Index(), FS_IMMUTABLE_FL);
        quilltest::InodeFlag walImmutable(store.Index() + "-wal", FS_IMMUTABLE_FL);
        ASSERT_TRUE(immutable.Set()) << immutable.Why();
        RunResult result =
            store.Mailchain({"deliver", "Home"}, MessageText("bob@example.org", "second"));
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_TRUE(Contains(result.err, "warning: the mail index could not be updated"))
            << result.err;
        // Answered from the files meanwhile.
        RunResult query = store.Mailquery({"--count", "exists(from)"});
        EXPECT_EQ(query.out, "2\n");
        EXPECT_TRUE(Contains(query.err, "answering from the files")) << query.err;
        // Nothing can be mended: not 0, nor the 1 of differences merely found.
        RunResult fix = store.Mailquery({"index", "check", "--fix"});
        EXPECT_EQ(fix.exitStatus, 3) << fix.out << fix.err;
    }
    ExpectCheckClean(store);
    EXPECT_EQ(Indexed(store, "exists(from)").size(), 2u);

    // Damaged: filing goes on, the next query builds it anew.
    for (const char* suffix : {"-wal", "-shm"})
        unlink((store.Index() + suffix).c_str());
    quilltest::WriteFile(store.Index(), std::string(8192, 'x'));
    RunResult result = store.Mailchain({"deliver", "Home"}, MessageText("cy@example.org", "third"));
    EXPECT_EQ(result.exitStatus, 0) << result.err;
    EXPECT_TRUE(Contains(result.err, "warning: the mail index could not be updated")) << result.err;
    RunResult query = store.Mailquery({"--count", "exists(from)"});
    EXPECT_EQ(query.out, "3\n");
    EXPECT_TRUE(Contains(query.err, "it is built anew")) << query.err;
    ExpectCheckClean(store);
}

TEST_F(IndexTest, StatusAddAndForget) {
    store.WriteFixture();
    const std::string extra = store.Root() + "/extra";
    store.Write({"../extra/e1", "e@example.org", "extra", "New"});
    EXPECT_EQ(store.Mailquery({"from == e@*", extra}).exitStatus, 2) << "not indexed yet";
    ASSERT_EQ(store.Mailquery({"index", "add", extra}).exitStatus, 0);
    EXPECT_EQ(store.Mailquery({"from == e@*"}).out, extra + "/e1\n");
    RunResult status = store.Mailquery({"index", "status"});
    EXPECT_EQ(status.exitStatus, 0);
    EXPECT_TRUE(Contains(status.out, extra + "  (added)\n  1 messages, current; read "))
        << status.out;
    EXPECT_TRUE(Contains(
        status.out, store.Home() + "/mail/in  (inbox of Home)\n  8 messages in 2 folders, current"))
        << status.out;
    EXPECT_TRUE(Contains(status.out, store.Home() + "/mail/archive  (Rule Sieve of Home)"))
        << status.out;
    ASSERT_EQ(store.Mailquery({"index", "forget", store.Home() + "/mail/archive"}).exitStatus, 0);
    EXPECT_EQ(store.Mailquery({"from == *marta*"}).out,
              store.Home() + "/mail/in/marta-1\n" + store.Home() + "/mail/in/marta-2\n");
    ExpectCheckClean(store);
}

} // namespace
