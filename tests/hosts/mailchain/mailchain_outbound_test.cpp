// mailchain queue and send end to end: messages queued into a temporary queue folder, handed
// to a test command that stands for the transfer agent, and marked by the Outbox add-on.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "platform/storage/directory.h"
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
using quilltest::SplitLines;
using quilltest::TempDir;

// Each test writes a chain file, pipes messages into `mailchain queue`, runs `mailchain send`
// where it needs to, and looks at the queue folder, the files' attributes and the program's output
// and exit status. A shell script can stand for the transfer agent: it keeps what it is given,
// numbered from 0, and refuses a message by its subject, so that success and failure can be
// followed side by side. The paths hang off one temporary root, which some tests replace for each
// case.
const char kFirst[] = "From: Ann Example <ann@example.org>\nTo: bob@example.net\n"
                      "Subject: First note\nDate: Sun, 20 Dec 2026 09:00:00 +0000\n\nOne.\n";
// The file name expected in the queue: the subject, the Date as 14 digits (20 Dec 2026 09:00:00
// gives 20261220090000) and the sender's name without the address.
const char kFirstName[] = "First note 20261220090000 Ann Example";
// Stored with CR LF line ends, and sent so.
const char kSecond[] = "From: Ann Example <ann@example.org>\r\nTo: bob@example.net\r\n"
                       "Subject: Second note\r\nDate: Sun, 20 Dec 2026 09:20:00 +0000\r\n\r\n"
                       "Two.\r\n.\r\nStill two.\r\n";
const char kSecondName[] = "Second note 20261220092000 Ann Example";
// The subject is what the script in SetUp() looks for. The file's name sorts between the other
// two, so the failure falls in the middle of a send and the message after it must still go out.
const char kRefused[] = "From: Ann Example <ann@example.org>\nTo: bob@example.net\n"
                        "Subject: Please refuse this\nDate: Sun, 20 Dec 2026 09:10:00 +0000\n\n"
                        "Three.\n";
const char kRefusedName[] = "Please refuse this 20261220091000 Ann Example";

// Cstr gives the values the form in which RawAttr returns a string attribute, so the two can be
// compared directly.
const std::string kSent = Cstr("Sent");
const std::string kError = Cstr("Error");
const std::string kPending = Cstr("Pending");

class OutboundTest : public ::testing::Test {
  protected:
    std::string Home() const { return root() / "home"; }
    std::string Queue() const { return Home() + "/mail/out"; }
    std::string Received() const { return root() / "received"; }
    std::string Script() const { return root() / "fake-sendmail"; }

    void SetUp() override {
        // The script names a message by the number of .eml files already in this folder. The
        // folder must therefore exist before the first send, and starts empty so that the numbers
        // begin at 0.
        create_directory(Received().c_str(), 0700);
        // Takes the message on its standard input like sendmail -t; keeps each message it
        // is given and the arguments it got, and refuses a message that asks for it.
        WriteScript(Script(), "dir='" + Received() +
                                  "'\n"
                                  "n=$(find \"$dir\" -name '*.eml' | wc -l)\n"
                                  "cat > \"$dir/$n.eml\"\n"
                                  "printf '%s\\n' \"$@\" > \"$dir/$n.args\"\n"
                                  "if grep -q '^Subject: Please refuse' \"$dir/$n.eml\"; then\n"
                                  "    echo 'no thanks' >&2\n    exit 1\nfi\n");
    }

    void WriteScript(const std::string& path, const std::string& body) {
        quilltest::WriteFile(path, "#!/bin/sh\n" + body);
        // Without the execute bit the program could not start the script, and each send would fail
        // for the wrong reason.
        ASSERT_EQ(chmod(path.c_str(), 0755), 0);
    }

    std::string ChainFile() const { return root() / "config/chains/work.toml"; }
    // The outbound chain "Work" through Outbox, sending with `command`; a test writes it to
    // ChainFile().
    static ChainText WorkChain(const std::vector<std::string>& command) {
        ChainText chain("Work", 2);
        // The relative folder is taken under the home folder, which is where Queue() looks.
        chain.Queue("mail/out").ListKey("send_command", command).Stage("Outbox");
        return chain;
    }
    void WriteChainWithScript() {
        // The last argument has spaces and a dollar sign. If the command went through a shell it
        // would be split or expanded, and would not reach the script as one argument.
        WorkChain({Script(), "-t", "-oi", "two words $HOME"}).Write(ChainFile());
    }

    RunResult Mailchain(const std::vector<std::string>& args, const std::string& input = "") {
        return quilltest::Mailchain(args, root().path(), Home(), input);
    }

    void QueueOk(const std::string& message) {
        // A failed ASSERT in here leaves only this helper, so the calling test goes on with
        // nothing queued and its later checks fail as well.
        RunResult result = Mailchain({"queue", "Work"}, message);
        ASSERT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(result.err, "");
        EXPECT_EQ(result.out, "");
    }

    // The messages that the test command received, in order.
    std::vector<std::string> ReceivedMessages() {
        std::vector<std::string> messages;
        // Stops at the first number that has no file. This relies on the script numbering its
        // messages without gaps.
        for (int i = 0;; i++) {
            std::string path = Received() + "/" + std::to_string(i) + ".eml";
            if (access(path.c_str(), F_OK) != 0)
                return messages;
            messages.push_back(ReadFile(path));
        }
    }

    const TempDir& root() const { return *fRoot; }
    // Held by pointer so that a test can start a case with a fresh root. The path helpers go
    // through root() and follow the change, but strings taken from them earlier do not, and the
    // script and the folder that SetUp() made have to be made again.
    std::unique_ptr<TempDir> fRoot = std::make_unique<TempDir>();
};

TEST_F(OutboundTest, QueuedMessagesAreSentAndAFailedOneWaitsForTheNextSend) {
    WriteChainWithScript();
    QueueOk(kFirst);
    QueueOk(kSecond);
    QueueOk(kRefused);
    // The listing goes by name, not by the order of queueing, in which the refused message came
    // last.
    ASSERT_EQ(ListDir(Queue()), (std::vector<std::string>{kFirstName, kRefusedName, kSecondName}));
    EXPECT_EQ(ReadFile(Queue() + "/" + kSecondName), kSecond);
    for (const char* name : {kFirstName, kRefusedName, kSecondName}) {
        EXPECT_EQ(RawAttr(Queue() + "/" + name, "MAIL:status"), kPending) << name;
        // The 17 bytes are the type code "MIMS" (4), "text/x-email" (12) and the closing NUL (1).
        // The length has to be given, since a plain literal would end before the NUL.
        EXPECT_EQ(RawAttr(Queue() + "/" + name, "BEOS:TYPE"), std::string("MIMStext/x-email", 17));
    }
    EXPECT_EQ(RawAttr(Queue() + "/" + kFirstName, "MAIL:to"), Cstr("bob@example.net"));

    RunResult result = Mailchain({"send", "Work"});
    // One failure among three messages is enough for status 1, although the other two were sent.
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(SplitLines(result.out),
              (std::vector<std::string>{std::string("sent ") + kFirstName,
                                        std::string("failed ") + kRefusedName + ": \"" + Script() +
                                            "\" exited with status 1",
                                        std::string("sent ") + kSecondName, "2 sent, 1 failed"}));
    // What the command writes to its standard error is passed on, so the user sees the agent's own
    // reason beside the bare exit status.
    EXPECT_TRUE(Contains(result.err, "no thanks")) << result.err;

    // Each message arrived exactly as stored, and the arguments as the chain gives them.
    EXPECT_EQ(ReceivedMessages(), (std::vector<std::string>{kFirst, kRefused, kSecond}));
    // The script prints each argument on a line of its own, so "two words $HOME" on one line means
    // that it came through whole.
    EXPECT_EQ(ReadFile(Received() + "/0.args"), "-t\n-oi\ntwo words $HOME\n");

    for (const char* name : {kFirstName, kSecondName}) {
        EXPECT_EQ(RawAttr(Queue() + "/" + name, "MAIL:flags"), quilltest::Long(2)) << name;
        EXPECT_EQ(RawAttr(Queue() + "/" + name, "MAIL:status"), kSent) << name;
    }
    EXPECT_EQ(RawAttr(Queue() + "/" + kRefusedName, "MAIL:status"), kError);
    // A refused message is marked only by its status. It gets no flags, unlike the sent ones with
    // their 2.
    EXPECT_EQ(RawAttr(Queue() + "/" + kRefusedName, "MAIL:flags"), "(absent)");
    // This chain names no sent folder, so sent messages stay in the queue beside the failed one.
    EXPECT_EQ(ListDir(Queue()).size(), 3u);
    // The runner's placeholder entries are gone with their messages.
    std::string spool = root() / "data/quillmail/spool";
    // Checked first, so that an empty listing means the entries were removed and not that the path
    // is wrong.
    EXPECT_EQ(access(spool.c_str(), F_OK), 0);
    EXPECT_TRUE(ListDir(spool).empty());

    // Only the failed message is offered again.
    result = Mailchain({"send", "Work"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    EXPECT_EQ(SplitLines(result.out),
              (std::vector<std::string>{std::string("failed ") + kRefusedName + ": \"" + Script() +
                                            "\" exited with status 1",
                                        "0 sent, 1 failed"}));
    std::vector<std::string> received = ReceivedMessages();
    // Three messages from the first send and one from the second; the new one has index 3.
    ASSERT_EQ(received.size(), 4u);
    EXPECT_EQ(received[3], kRefused);
}

TEST_F(OutboundTest, ACommandThatCannotDeliverLeavesTheMessagePending) {
    // The second script reads all of its input before it kills itself, so the send has a signal to
    // report and not a pipe that broke while the message was being written.
    struct Case {
        const char* what;
        std::string script; // empty: the command does not exist
        std::string reason;
    } cases[] = {
        {"missing", "", "cannot run \"%s\": No such file or directory"},
        {"killed", "cat > /dev/null\nkill -9 $$\n", "\"%s\" was killed by signal 9 (Killed)"},
    };
    for (const Case& c : cases) {
        fRoot = std::make_unique<TempDir>();
        std::string command = root() / "sendmail";
        // With no script text nothing is written, and the chain then names a path that does not
        // exist.
        if (!c.script.empty())
            WriteScript(command, c.script);
        WorkChain({command, "-t", "-oi"}).Write(ChainFile());
        QueueOk(kFirst);
        std::string file = Queue() + "/" + kFirstName;
        std::string reason = c.reason;
        // The command's path lies in this case's own root, so the expected text carries "%s" until
        // the path is known.
        reason.replace(reason.find("%s"), 2, command);

        // The second attempt must end like the first: the "Error" mark does not keep a message
        // from being offered again, and a failure leaves its text as it was.
        for (int attempt = 0; attempt < 2; attempt++) {
            RunResult result = Mailchain({"send", "Work"});
            EXPECT_EQ(result.exitStatus, 1) << c.what << ": " << result.err;
            EXPECT_EQ(SplitLines(result.out),
                      (std::vector<std::string>{std::string("failed ") + kFirstName + ": " + reason,
                                                "0 sent, 1 failed"}))
                << c.what;
            EXPECT_EQ(RawAttr(file, "MAIL:status"), kError) << c.what;
            EXPECT_EQ(RawAttr(file, "MAIL:flags"), "(absent)") << c.what;
            EXPECT_EQ(ReadFile(file), kFirst) << c.what;
        }
    }
}

TEST_F(OutboundTest, QueueNeverOverwritesAFile) {
    WriteChainWithScript();
    // The folder is made by hand because the user's file has to be there before the first message
    // is queued.
    create_directory(Queue().c_str(), 0700);
    quilltest::WriteFile(Queue() + "/" + kFirstName, "a file of the user's own");
    QueueOk(kFirst);
    QueueOk(kFirst);
    std::string base = Queue() + "/" + kFirstName;
    // The same message queued twice finds first the plain name and then " 1" taken, so the copies
    // become " 1" and " 2".
    EXPECT_EQ(ListDir(Queue()),
              (std::vector<std::string>{kFirstName, std::string(kFirstName) + " 1",
                                        std::string(kFirstName) + " 2"}));
    EXPECT_EQ(ReadFile(base), "a file of the user's own");
    for (const char* suffix : {" 1", " 2"}) {
        EXPECT_EQ(ReadFile(base + suffix), kFirst);
        EXPECT_EQ(RawAttr(base + suffix, "MAIL:status"), kPending);
    }
}

TEST_F(OutboundTest, AMessageWithoutADateIsKnownByWhenItWasQueued) {
    WriteChainWithScript();
    // The clock is read on both sides of the run, as the exact second is not known. Both limits
    // are inclusive, since the whole run can fall within one second.
    int32_t before = (int32_t)time(nullptr);
    QueueOk("From: ann@example.org\nTo: bob@example.net\nSubject: Undated\n\nHi.\n");
    int32_t after = (int32_t)time(nullptr);
    std::vector<std::string> names = ListDir(Queue());
    ASSERT_EQ(names.size(), 1u);
    std::string when = RawAttr(Queue() + "/" + names[0], "MAIL:when");
    // Four bytes of type code and four of a 32-bit time.
    ASSERT_EQ(when.size(), 8u);
    EXPECT_EQ(when.substr(0, 4), "TIME");
    int32_t stamp;
    // Copied out because the bytes sit inside a string, where reading them through an int32_t
    // pointer would not be valid.
    memcpy(&stamp, when.data() + 4, 4);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
}

TEST_F(OutboundTest, QueueRefusesWhatItCannotQueueAndSaysWhy) {
    struct Case {
        const char* what;
        std::string direction;
        std::string chain;
        std::string input;
        std::string mentions;
    } cases[] = {
        {"unknown chain", "outbound", "Home", kFirst, "not queued: "},
        {"inbound chain", "inbound", "Work", kFirst, "is inbound"},
        {"empty input", "outbound", "Work", "", "no message on the input"},
    };
    for (const Case& c : cases) {
        fRoot = std::make_unique<TempDir>();
        ChainText work("Work", 2);
        // An inbound chain gets "inbox" in place of "queue", so that it is refused for its
        // direction and not for a key it lacks.
        work.Key("direction", c.direction)
            .Key(c.direction == "outbound" ? "queue" : "inbox", "mail/out");
        work.ListKey("send_command", {"/bin/true"}).Stage("Outbox").Write(ChainFile());
        RunResult result = Mailchain({"queue", c.chain}, c.input);
        EXPECT_EQ(result.exitStatus, 75) << c.what;
        EXPECT_TRUE(Contains(result.err, c.mentions)) << c.what << ": " << result.err;
        // A refusal leaves no empty or half-written file that a later send would pick up.
        EXPECT_TRUE(ListDir(Queue()).empty()) << c.what;
    }
}

TEST_F(OutboundTest, SendRefusesABadChainAndASecondSendAtOnce) {
    // The raw value 5 is valid in the file but has the wrong type for a command, so the send stops
    // with 78 before it looks at the queue.
    ChainText("Work", 2)
        .Queue("mail/out")
        .RawKey("send_command", "5")
        .Stage("Outbox")
        .Write(ChainFile());
    RunResult result = Mailchain({"send", "Work"});
    EXPECT_EQ(result.exitStatus, 78);
    EXPECT_TRUE(Contains(result.err, "\"send_command\" must be a string or an array of strings"))
        << result.err;

    WriteChainWithScript();
    QueueOk(kFirst);
    // The test plays the other send by locking the queue folder itself. The descriptor stays open
    // until the program has ended, because closing it would give up the lock.
    int held = open(Queue().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    result = Mailchain({"send", "Work"});
    close(held);
    EXPECT_EQ(result.exitStatus, 75);
    EXPECT_TRUE(Contains(result.err, "another send is working on " + Queue())) << result.err;
    // The second send must stop before it hands over anything; otherwise two sends at once could
    // deliver one message twice.
    EXPECT_TRUE(ReceivedMessages().empty());
    EXPECT_EQ(RawAttr(Queue() + "/" + kFirstName, "MAIL:status"), kPending);
}

TEST_F(OutboundTest, SendSaysWhenTheOutboxFolderIsNotTheQueue) {
    struct Case {
        // The second path names the same folder as "mail/out" once "~" and the closing slash are
        // resolved, so it must bring no warning.
        const char* path;
        bool warned;
    } cases[] = {{"~/elsewhere", true}, {"~/mail/out/", false}};
    for (const Case& c : cases) {
        fRoot = std::make_unique<TempDir>();
        // The new root has neither the script nor the folder for received messages, so the set-up
        // is run again by hand.
        SetUp();
        WorkChain({Script()}).Set("path", c.path).Write(ChainFile());
        QueueOk(kFirst);
        RunResult result = Mailchain({"send", "Work"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(Contains(result.err, std::string("the Outbox folder ") + c.path +
                                           " is not the chain's queue; sending from " + Queue()),
                  c.warned)
            << c.path << ": " << result.err;
        // The message goes out from the queue in both cases: the differing path leads to a
        // warning, not to a failure.
        EXPECT_EQ(ReceivedMessages(), std::vector<std::string>{kFirst}) << c.path;
    }
}

// With "sent_folder", each message leaves the queue once it is marked "Sent": named as in the
// queue (a message without a date by when it was queued), with its attributes. A failed one
// stays pending in the queue.
TEST_F(OutboundTest, SentMessagesMoveToTheSentFolderWithTheirAttributes) {
    WorkChain({Script()}).Key("sent_folder", "mail/sent").Write(ChainFile());
    // A key that send reads: no warning of an unknown one.
    RunResult list = Mailchain({"list"});
    EXPECT_EQ(list.err, "");
    QueueOk(kFirst);
    QueueOk(kRefused);
    QueueOk("From: ann@example.org\nTo: bob@example.net\nSubject: Undated\n\nHi.\n");
    std::vector<std::string> queued = ListDir(Queue());
    ASSERT_EQ(queued.size(), 3u);
    // "Undated" sorts after "First note" and "Please refuse this". The rest of its name depends on
    // when it was queued, so it is read from the folder.
    const std::string undated = queued[2];
    // Read before the send, which takes the file out of the queue.
    const std::string undatedWhen = RawAttr(Queue() + "/" + undated, "MAIL:when");

    RunResult result = Mailchain({"send", "-v", "Work"});
    EXPECT_EQ(result.exitStatus, 1) << result.err;
    const std::string sent = Home() + "/mail/sent";
    EXPECT_EQ(ListDir(sent), (std::vector<std::string>{kFirstName, undated}));
    EXPECT_EQ(ListDir(Queue()), std::vector<std::string>{kRefusedName});
    EXPECT_EQ(RawAttr(Queue() + "/" + kRefusedName, "MAIL:status"), kError);
    EXPECT_TRUE(
        Contains(result.err, std::string("moved ") + kFirstName + " to " + sent + "/" + kFirstName))
        << result.err;
    const std::string first = sent + "/" + kFirstName;
    EXPECT_EQ(ReadFile(first), kFirst);
    EXPECT_EQ(RawAttr(first, "MAIL:status"), kSent);
    EXPECT_EQ(RawAttr(first, "MAIL:flags"), quilltest::Long(2));
    EXPECT_EQ(RawAttr(first, "MAIL:to"), Cstr("bob@example.net"));
    // The time must be the one set at queueing. With no Date header to fall back on, a lost
    // attribute would lose the message's time.
    EXPECT_EQ(RawAttr(sent + "/" + undated, "MAIL:when"), undatedWhen);
    EXPECT_TRUE(Contains(ReadFile(root() / "state/quillmail/deliveries.log"),
                         "subject=\"First note\" outcome=sent folder=\"" + sent + "\" name=\"" +
                             kFirstName + "\""));

    // Nothing sent is offered again.
    result = Mailchain({"send", "Work"});
    // Only the refused message is left to try, so the count of sent ones is 0 and the sent folder
    // still holds two.
    EXPECT_EQ(SplitLines(result.out).back(), "0 sent, 1 failed");
    EXPECT_EQ(ListDir(sent).size(), 2u);
}

// An add-on's alert goes to the user's log, and with -v to standard error too, as for the
// inbound commands: here the Arrival Herald's (notification_method 2: an alert) after a send.
TEST_F(OutboundTest, AnAddonsAlertReachesStandardErrorUnderVerbose) {
    WorkChain({Script()}).Stage("Arrival Herald").Set("notification_method", 2).Write(ChainFile());
    const std::string alert = "[New Messages] You have 1 new message for Work.";
    const std::string log = root() / "state/quillmail/deliveries.log";
    for (bool verbose : {false, true}) {
        SCOPED_TRACE(verbose);
        // Each round queues one new message. The one sent in the round before stays in the queue
        // but is not sent again, so the alert speaks of 1 message both times.
        QueueOk(verbose ? kSecond : kFirst);
        RunResult result = Mailchain(verbose ? std::vector<std::string>{"send", "-v", "Work"}
                                             : std::vector<std::string>{"send", "Work"});
        EXPECT_EQ(result.exitStatus, 0) << result.err;
        EXPECT_EQ(Contains(result.err, alert), verbose) << result.err;
        EXPECT_TRUE(Contains(ReadFile(log), alert)) << ReadFile(log);
        // Without this the second round could pass on the alert that the first one logged.
        std::filesystem::remove(log);
    }
}

TEST_F(OutboundTest, ASentFolderThatCannotBeUsedIsSaid) {
    struct Case {
        std::string setting;
        int status;
        std::string mentions;
    } cases[] = {
        {"5", 78, "\"sent_folder\" must be a folder (a non-empty string)"},
        {"\"~/mail/out/\"", 78, "\"sent_folder\" is the queue folder"},
        // Sent all the same, and never sent again: it stays in the queue, marked.
        {"\"blocker/sent\"", 0, "was sent but cannot be moved to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        fRoot = std::make_unique<TempDir>();
        create_directory(Received().c_str(), 0700);
        quilltest::WriteFileIn(Home() + "/blocker", "");
        WorkChain({"/bin/true"}).RawKey("sent_folder", c.setting).Write(ChainFile());
        // Queueing succeeds without a word for each of these settings; only the send objects to
        // them.
        QueueOk(kFirst);
        RunResult result = Mailchain({"send", "Work"});
        EXPECT_EQ(result.exitStatus, c.status) << result.err;
        EXPECT_TRUE(Contains(result.err, c.mentions)) << result.err;
        if (c.status == 0) {
            EXPECT_TRUE(Contains(result.err, Home() + "/blocker/sent (cannot make the folder"))
                << result.err;
        }
        EXPECT_EQ(ListDir(Queue()), std::vector<std::string>{kFirstName});
        // Status 78 means that the send stopped before the message was handed over, so it is still
        // pending. In the last case it was handed over and only the move failed, and the "Sent"
        // mark is what keeps it from going out twice.
        EXPECT_EQ(RawAttr(Queue() + "/" + kFirstName, "MAIL:status"),
                  c.status == 0 ? kSent : kPending);
    }
}

} // namespace
