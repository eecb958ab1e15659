// The chain runner's promises to its stages, proved with in-process test stages.
#include <cstdio>
#include <cstring>
#include <functional>
#include <new>
#include <set>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mailkit/chain/chain_runner.h"
#include "platform/storage/entry.h"
#include "platform/storage/file.h"
#include "tests/common/chain_test_util.h"

namespace {

using quilltest::TempDir;

// Eight hex digits, padded with zeros, so B_OK reads "00000000". The cast to unsigned keeps a
// negative status at eight digits, which fit the buffer with their NUL.
std::string Hex(status_t status) {
    char text[16];
    snprintf(text, sizeof text, "%08x", (uint32)status);
    return text;
}

// The last part of a path. Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole
// text comes back.
std::string Leaf(const std::string& path) {
    return path.substr(path.rfind('/') + 1);
}

// The shared record that stages, callbacks and the host stage write to through a plain pointer. It
// must outlive them all, since destructors write to it too.
struct Log {
    std::vector<std::string> events;
    std::set<std::string> alive; // stages not yet deleted
};

// Records its call with the status it was given, and its own deletion, so a test can read from the
// log that it ran once, when, and that it was freed.
class TestCallback : public BMailChainCallback {
  public:
    TestCallback(std::string name, std::string stage, Log* log)
        : fName(std::move(name)), fStage(std::move(stage)), fLog(log) {}
    ~TestCallback() override { fLog->events.push_back(fName + " freed"); }
    void Callback(status_t result) override {
        // The lookup happens at the moment of the call. TestStage removes its name from alive in
        // its destructor, so a callback that runs too late marks its own event, and
        // ExpectNoComplaints finds the mark.
        bool alive = fLog->alive.count(fStage) > 0;
        fLog->events.push_back(fName + " " + Hex(result) + (alive ? "" : " AFTER ITS STAGE"));
        if (onCall)
            onCall();
    }
    // An optional extra step for one test, run after the event is logged.
    std::function<void()> onCall;

  private:
    std::string fName, fStage;
    Log* fLog;
};

class TestStage;
using Hook = std::function<status_t(TestStage& stage, BPositionIO** io, BEntry* entry,
                                    BMessage* headers, const char* uid)>;

// A stage whose behaviour is a hook given by the test. Around the hook it logs what the runner
// did: the message, the stream position on entry, the thread, and whether the settings message is
// still intact.
class TestStage : public BMailFilter {
  public:
    TestStage(std::string name, BMessage* settings, BMailChainRunner* runner, Log* log, Hook hook,
              status_t init = B_OK)
        : BMailFilter(settings), name(std::move(name)), settings(settings), runner(runner),
          log(log), fHook(std::move(hook)), fInit(init),
          fTag(settings->FindString("tag") ? settings->FindString("tag") : "") {
        // The parameter of the same name was moved from in the initializer list, so this-> is
        // needed to reach the member that holds the text.
        log->alive.insert(this->name);
    }
    // Reads the settings once more, so the runner has to keep the settings message until after the
    // stage is deleted. The check comes first because the log should show the state the stage sees
    // at its end.
    ~TestStage() override {
        CheckSettings("deleted");
        log->alive.erase(name);
    }
    // The text is filled in only for a failing status; AddStage is expected to carry it into its
    // error.
    status_t InitCheck(BString* message) override {
        if (fInit != B_OK && message)
            *message = "not today";
        return fInit;
    }
    status_t ProcessMailMessage(BPositionIO** io, BEntry* entry, BMessage* headers, BPath*,
                                const char* uid) override {
        // These entries are written before the hook runs, so the logged position is where the
        // runner left the stream and not where this stage moves it. The stream must not be null
        // here. With no hook the stage answers B_OK.
        CheckSettings("process");
        if (std::this_thread::get_id() != mainThread)
            log->events.push_back(name + " ON ANOTHER THREAD");
        log->events.push_back(name + " " + Leaf(uid) + " at " +
                              std::to_string((long long)(*io)->Position()));
        return fHook ? fHook(*this, io, entry, headers, uid) : B_OK;
    }

    // The settings message must be the one given at construction, unchanged.
    void CheckSettings(const char* when) {
        const char* tag = settings->FindString("tag");
        // Compares the text, not the pointer, and also counts the field names: a stage gets
        // exactly one field, "tag", so an added field is noticed even when the tag still matches.
        if (tag == nullptr || fTag != tag || settings->CountNames(B_ANY_TYPE) != 1)
            log->events.push_back(name + " SETTINGS CHANGED at " + when);
        else
            log->events.push_back(name + " " + when);
    }

    std::string name;
    BMessage* settings;
    BMailChainRunner* runner;
    Log* log;
    // Set by the fixture's SetUp to the thread that runs the test; a stage called on another
    // thread logs a complaint.
    static std::thread::id mainThread;

  private:
    Hook fHook;
    status_t fInit;
    std::string fTag;
};
std::thread::id TestStage::mainThread;

// A host stage with a fixed answer. It logs each message that reaches it, which shows whether the
// chain before it let the message through, and always reports the entry's path as the place of the
// message.
class RecordingHost : public HostStage {
  public:
    RecordingHost(Log* log, status_t answer = B_OK) : fLog(log), fAnswer(answer) {}
    const char* Name() const override { return "host"; }
    status_t Process(ChainMessage& message, std::string* reason, std::string* where) override {
        fLog->events.push_back(std::string("host ") + Leaf(message.entry.PathName()));
        if (fAnswer != B_OK)
            *reason = "host refused";
        *where = message.entry.PathName();
        return fAnswer;
    }

  private:
    Log* fLog;
    status_t fAnswer;
};

// A stream that counts its own destruction.
class CountedIO : public BMallocIO {
  public:
    CountedIO(const std::string& text, int* deaths) : fDeaths(deaths) {
        Write(text.data(), text.size());
        Seek(0, SEEK_SET);
    }
    // Counting in the destructor lets a test tell a leak (too few) from a correct release; the
    // counter belongs to the test and must outlive the stream.
    ~CountedIO() override { ++*fDeaths; }

  private:
    int* fDeaths;
};

// Gives each test a fresh runner for the chain "Home" with id 7, in a temporary folder. Tests add
// stages, process messages and compare the log. Hooks hold references to a test's local variables,
// which are gone when the fixture destroys the runner, so a process callback that uses such locals
// needs EndRun or runner.reset() inside the test.
class RunnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TestStage::mainThread = std::this_thread::get_id();
        config.name = "Home";
        config.id = 7;
        config.inbox = dir / "inbox";
        config.queue = dir / "queue";
        config.spool = dir / "spool";
        runner = std::make_unique<ChainRunner>(config);
    }

    // Adds a stage named `name` whose settings hold "tag" = name.
    void Add(const std::string& name, const Hook& hook = nullptr) {
        BMessage settings;
        settings.AddString("tag", name.c_str());
        std::string error;
        // The factory copies name and hook, so it does not depend on the arguments outliving this
        // call. The settings object is local and ends with the function, so the stage relies on
        // the copy that the runner passes in as s.
        ASSERT_EQ(runner->AddStage(
                      name,
                      [&, name, hook](BMessage* s, BMailChainRunner* r) {
                          return new TestStage(name, s, r, &log, hook);
                      },
                      settings, &error),
                  B_OK)
            << error;
    }

    std::string Message(const std::string& name) {
        std::string path = dir / name;
        quilltest::WriteFile(path, "Subject: " + name + "\n\nbody of " + name + "\n");
        return path;
    }

    // The events other than the settings checks, which ExpectSettingsKept covers.
    std::vector<std::string> Road() const {
        std::vector<std::string> road;
        for (const std::string& event : log.events) {
            // Both suffixes are eight characters long with their leading space, and the size check
            // keeps size() - 8 from wrapping on short events. A "SETTINGS CHANGED at process"
            // entry ends the same way and is dropped here too; ExpectNoComplaints reads the
            // unfiltered log and catches it.
            if (event.size() < 8 || (event.compare(event.size() - 8, 8, " process") != 0 &&
                                     event.compare(event.size() - 8, 8, " deleted") != 0))
                road.push_back(event);
        }
        return road;
    }

    // Looks for the marks that TestStage and TestCallback add when a promise is broken. It sees
    // only what is logged so far, so tests that care about the stages' end call it after
    // runner.reset().
    void ExpectNoComplaints() const {
        for (const std::string& event : log.events) {
            EXPECT_EQ(event.find("CHANGED"), std::string::npos) << event;
            EXPECT_EQ(event.find("AFTER ITS STAGE"), std::string::npos) << event;
            EXPECT_EQ(event.find("ANOTHER THREAD"), std::string::npos) << event;
        }
    }

    // Members are destroyed in reverse order: the runner goes first, while the log its stages
    // write to and the folder still exist.
    TempDir dir;
    ChainConfig config;
    Log log;
    std::unique_ptr<ChainRunner> runner;
};

TEST_F(RunnerTest, StagesRunInOrderOneMessageAtATimeFromTheFirstByte) {
    char buffer[8];
    // A leaves the stream at byte 5 and B leaves it at the end, yet each following stage must log
    // position 0: the runner rewinds before every stage.
    Add("A", [&](TestStage&, BPositionIO** io, BEntry*, BMessage*, const char*) {
        (*io)->Read(buffer, 5); // moves the stream and leaves it there
        return B_OK;
    });
    Add("B", [](TestStage&, BPositionIO** io, BEntry*, BMessage*, const char*) {
        (*io)->Seek(0, SEEK_END);
        return B_OK;
    });
    Add("C");
    std::string m1 = Message("m1"), m2 = Message("m2");
    MessageResult r1 = runner->ProcessFile(m1.c_str());
    MessageResult r2 = runner->ProcessFile(m2.c_str());
    EXPECT_EQ(r1.outcome, MessageOutcome::kDone);
    EXPECT_EQ(r2.outcome, MessageOutcome::kDone);
    EXPECT_EQ(r1.status, B_OK);
    std::vector<std::string> want = {"A m1 at 0", "B m1 at 0", "C m1 at 0",
                                     "A m2 at 0", "B m2 at 0", "C m2 at 0"};
    EXPECT_EQ(Road(), want);
    ExpectNoComplaints();
}

TEST_F(RunnerTest, DeleteAnswerDeletesTheMessageAndEndsItsRoad) {
    // The callback comes from a stage before the deleting one, and must still hear of the outcome.
    Add("A", [&](TestStage& stage, BPositionIO**, BEntry*, BMessage*, const char*) {
        stage.runner->RegisterMessageCallback(new TestCallback("cb", "A", &log));
        return B_OK;
    });
    Add("B", [](TestStage&, BPositionIO**, BEntry*, BMessage*, const char*) {
        return (status_t)B_MAIL_DELETE_MESSAGE;
    });
    Add("C");
    runner->SetHostStage(std::make_unique<RecordingHost>(&log));
    std::string m1 = Message("m1");
    MessageResult result = runner->ProcessFile(m1.c_str());
    EXPECT_EQ(result.outcome, MessageOutcome::kDeleted);
    EXPECT_EQ(result.status, (status_t)B_MAIL_DELETE_MESSAGE);
    EXPECT_EQ(result.stage, "B");
    EXPECT_FALSE(BEntry(m1.c_str()).Exists());
    // Neither C nor the host appears after B's answer. The callback receives the answer itself,
    // written in hex by Hex, and not B_OK, although the deletion does not count as a failure of
    // the run.
    std::vector<std::string> want = {"A m1 at 0", "B m1 at 0", "cb 80008008", "cb freed"};
    EXPECT_EQ(Road(), want);
    runner->EndRun();
    EXPECT_EQ(runner->RunResult(), B_OK) << "a deletion is no failure of the run";
}

// The mail kit's codes keep their texts although the platform layer does not know them.
TEST(MailStatus, CodesHaveTheirTexts) {
    EXPECT_STREQ(status_text(B_MAIL_DELETE_MESSAGE), "Message deleted by a chain stage");
    EXPECT_STREQ(status_text(B_MAIL_INVALID_MAIL), "Invalid mail");
    EXPECT_STREQ(status_text(B_MAIL_NO_DAEMON), "No mail daemon");
}

TEST_F(RunnerTest, ErrorStopsThatMessageOnlyAndIsReported) {
    bool registered = false;
    Add("A", [&](TestStage& stage, BPositionIO**, BEntry*, BMessage*, const char*) {
        // A runs for both messages, so the flag keeps it to one process callback for the whole
        // run.
        if (!registered)
            stage.runner->RegisterProcessCallback(new TestCallback("run", "A", &log));
        registered = true;
        return B_OK;
    });
    Add("B", [](TestStage&, BPositionIO**, BEntry*, BMessage*, const char* uid) {
        return Leaf(uid) == "m1" ? (status_t)B_IO_ERROR : B_OK;
    });
    Add("C");
    runner->SetHostStage(std::make_unique<RecordingHost>(&log));
    std::string m1 = Message("m1"), m2 = Message("m2");
    MessageResult r1 = runner->ProcessFile(m1.c_str());
    MessageResult r2 = runner->ProcessFile(m2.c_str());
    EXPECT_EQ(r1.outcome, MessageOutcome::kFailed);
    EXPECT_EQ(r1.status, (status_t)B_IO_ERROR);
    EXPECT_EQ(r1.stage, "B");
    // The reason must name the stage in quotes and hold the text of its status, so that a user can
    // tell which stage failed and why.
    EXPECT_NE(r1.reason.find("\"B\""), std::string::npos) << r1.reason;
    EXPECT_NE(r1.reason.find(status_text(B_IO_ERROR)), std::string::npos) << r1.reason;
    EXPECT_EQ(r1.where, m1);
    EXPECT_EQ(quilltest::ReadFile(m1), "Subject: m1\n\nbody of m1\n") << "kept as it was";
    EXPECT_EQ(r2.outcome, MessageOutcome::kDone);
    runner->EndRun();
    // C and the host see m2 only. The process callback gets m1's error although m2 succeeded after
    // it: a later success does not wipe out the result of the run.
    std::vector<std::string> want = {"A m1 at 0",
                                     "B m1 at 0",
                                     "A m2 at 0",
                                     "B m2 at 0",
                                     "C m2 at 0",
                                     "host m2",
                                     "run " + Hex(B_IO_ERROR),
                                     "run freed"};
    EXPECT_EQ(Road(), want);
}

TEST_F(RunnerTest, FailureEscapingAStageStopsThatMessageOnly) {
    Add("A", [](TestStage&, BPositionIO**, BEntry*, BMessage*, const char* uid) -> status_t {
        // The exception must not leave ProcessFile. It becomes a failed result with the matching
        // status, B_NO_MEMORY for bad_alloc, and the same runner then takes m2 as usual.
        if (Leaf(uid) == "m1")
            throw std::bad_alloc();
        return B_OK;
    });
    std::string m1 = Message("m1"), m2 = Message("m2");
    MessageResult r1 = runner->ProcessFile(m1.c_str());
    EXPECT_EQ(r1.outcome, MessageOutcome::kFailed);
    EXPECT_EQ(r1.status, (status_t)B_NO_MEMORY);
    EXPECT_TRUE(BEntry(m1.c_str()).Exists());
    EXPECT_EQ(runner->ProcessFile(m2.c_str()).outcome, MessageOutcome::kDone);
}

TEST_F(RunnerTest, CallbacksRunOnceWhileTheirStageLivesThenAreFreed) {
    int message = 0;
    Add("A", [&](TestStage& stage, BPositionIO**, BEntry*, BMessage*, const char*) {
        ++message;
        // A new message callback for each message, but a process callback only for the first; the
        // numbers in the names show which message each belongs to.
        stage.runner->RegisterMessageCallback(
            new TestCallback("msg" + std::to_string(message), "A", &log));
        if (message == 1)
            stage.runner->RegisterProcessCallback(new TestCallback("run", "A", &log));
        return B_OK;
    });
    Add("B");
    runner->SetHostStage(std::make_unique<RecordingHost>(&log));
    std::string m1 = Message("m1"), m2 = Message("m2");
    runner->ProcessFile(m1.c_str());
    runner->ProcessFile(m2.c_str());
    runner->EndRun();
    // Deletes the stages now, so that their last entries are in the log before it is compared.
    runner.reset();
    // Message callbacks run after the host stage and are freed before the next message starts; the
    // process callback waits for EndRun, past both messages.
    std::vector<std::string> want = {"A m1 at 0",     "B m1 at 0",  "host m1",      "msg1 00000000",
                                     "msg1 freed",    "A m2 at 0",  "B m2 at 0",    "host m2",
                                     "msg2 00000000", "msg2 freed", "run 00000000", "run freed"};
    EXPECT_EQ(Road(), want);
    // The stages went last, B before A.
    ASSERT_GE(log.events.size(), 2u);
    EXPECT_EQ(log.events[log.events.size() - 2], "B deleted");
    EXPECT_EQ(log.events.back(), "A deleted");
    ExpectNoComplaints();
}

TEST_F(RunnerTest, EachRunEndsWithItsOwnCallbacks) {
    Add("A", [&](TestStage& stage, BPositionIO**, BEntry*, BMessage*, const char* uid) {
        // The name carries the message, so a callback of the first run that was kept and called
        // again at the second EndRun would show up as an extra "run m1".
        stage.runner->RegisterProcessCallback(new TestCallback("run " + Leaf(uid), "A", &log));
        return B_OK;
    });
    std::string m1 = Message("m1"), m2 = Message("m2");
    runner->ProcessFile(m1.c_str());
    runner->EndRun();
    runner->ProcessFile(m2.c_str());
    runner->EndRun();
    std::vector<std::string> want = {"A m1 at 0", "run m1 00000000", "run m1 freed",
                                     "A m2 at 0", "run m2 00000000", "run m2 freed"};
    EXPECT_EQ(Road(), want);
}

TEST_F(RunnerTest, DestroyingTheRunnerEndsTheRunBeforeTheStagesGo) {
    Add("A", [&](TestStage& stage, BPositionIO**, BEntry*, BMessage*, const char*) {
        stage.runner->RegisterProcessCallback(new TestCallback("run", "A", &log));
        return B_OK;
    });
    std::string m1 = Message("m1");
    runner->ProcessFile(m1.c_str());
    // No EndRun before this: the destructor has to end the run itself. The callback must run while
    // stage A is still alive, so "A deleted" is the last entry.
    runner.reset();
    std::vector<std::string> want = {"A m1 at 0", "run 00000000", "run freed"};
    EXPECT_EQ(Road(), want);
    EXPECT_EQ(log.events.back(), "A deleted");
    ExpectNoComplaints();
}

TEST_F(RunnerTest, SettingsStayAliveAndUnchangedForTheStagesLife) {
    BMessage settings;
    settings.AddString("tag", "S");
    std::string error;
    BMessage* seen = nullptr;
    ASSERT_EQ(runner->AddStage(
                  "S",
                  [&](BMessage* s, BMailChainRunner* r) {
                      // Keeps the address the runner hands to the stage, to compare it with the
                      // caller's own object.
                      seen = s;
                      return new TestStage("S", s, r, &log, nullptr);
                  },
                  settings, &error),
              B_OK);
    EXPECT_NE(seen, &settings) << "the runner keeps a copy of its own";
    // Changes the caller's message after AddStage. Had the stage been given this object, its tag
    // would differ and its field count would be 2, and CheckSettings would log a complaint.
    settings.ReplaceString("tag", "changed");
    settings.AddInt32("more", 1);
    std::string m1 = Message("m1");
    runner->ProcessFile(m1.c_str());
    runner.reset();
    // Compared with the whole log and not with Road, because the settings checks are the point
    // here: one while processing, one at deletion.
    std::vector<std::string> want = {"S process", "S m1 at 0", "S deleted"};
    EXPECT_EQ(log.events, want);
}

TEST_F(RunnerTest, StreamsThatStagesHandOverAreFreed) {
    int deaths = 0;
    // The stage overwrites *io without deleting the old stream, so freeing it falls to the runner.
    // The new stream is left at its end to show that the runner rewinds a replaced stream as well.
    Add("Producer", [&](TestStage&, BPositionIO** io, BEntry*, BMessage*, const char*) {
        (*io)->Seek(0, SEEK_END);
        *io = new CountedIO("Subject: replaced\n\n", &deaths);
        (*io)->Seek(0, SEEK_END);
        return B_OK;
    });
    std::string first;
    Add("Reader", [&](TestStage&, BPositionIO** io, BEntry*, BMessage*, const char*) {
        // "Subject: replaced" is 17 characters; the zeroed 18th byte ends the string.
        char buffer[18] = {};
        (*io)->Read(buffer, 17);
        first = buffer;
        return B_OK;
    });
    // Built by hand with a stream and a uid but no file behind it, so Process is tested without
    // ProcessFile. Process takes over the stream and sets io to null when done.
    ChainMessage message;
    message.uid = dir / "m1";
    message.io = new CountedIO("Subject: original\n\n", &deaths);
    MessageResult result = runner->Process(message);
    EXPECT_EQ(result.outcome, MessageOutcome::kDone);
    EXPECT_EQ(first, "Subject: replaced") << "the new stream, read from its first byte";
    EXPECT_EQ(deaths, 2) << "the replaced stream and the last one are both freed";
    EXPECT_EQ(message.io, nullptr);
}

TEST_F(RunnerTest, ProducerGetsAPlaceholderAndTheQueuedPathAsUid) {
    std::string queued = dir / "queued message";
    quilltest::WriteFile(queued, "Subject: out\n\nbody\n");
    std::string placeholder;
    // A bare pointer to the uid text, kept past the stage's return on purpose.
    const char* heldUid = nullptr;
    std::string uidAtCallback;
    Add("Producer",
        [&](TestStage& stage, BPositionIO** io, BEntry* entry, BMessage*, const char* uid) {
            // On entry the stage finds a real file made by the runner. It removes that file,
            // points the entry at the queued message and replaces the stream; the next stage then
            // has to read the queued file's text.
            placeholder = entry->PathName();
            EXPECT_TRUE(entry->IsFile());
            EXPECT_EQ(std::string(uid), queued);
            entry->Remove();
            entry->SetTo(uid, false);
            *io = new BFile(uid, B_READ_WRITE);
            heldUid = uid;
            auto* callback = new TestCallback("sent", "Producer", &log);
            // Reads through the kept pointer when the callback runs, which is valid only if the
            // runner still holds the uid text at that time.
            callback->onCall = [&] { uidAtCallback = heldUid; };
            stage.runner->RegisterMessageCallback(callback);
            return B_OK;
        });
    std::string body;
    Add("Sender", [&](TestStage&, BPositionIO** io, BEntry*, BMessage*, const char*) {
        char buffer[64] = {};
        (*io)->Read(buffer, sizeof buffer - 1);
        body = buffer;
        return B_OK;
    });
    MessageResult result = runner->ProcessQueued(queued.c_str());
    EXPECT_EQ(result.outcome, MessageOutcome::kDone);
    EXPECT_EQ(body, "Subject: out\n\nbody\n");
    EXPECT_EQ(uidAtCallback, queued) << "the uid text lives until the message callbacks ran";
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // placeholder lay directly under the spool folder's path.
    EXPECT_EQ(placeholder.rfind(config.spool + "/", 0), 0u) << placeholder;
    EXPECT_FALSE(BEntry(placeholder.c_str()).Exists());
    EXPECT_TRUE(BEntry(queued.c_str()).Exists()) << "the queued file stays";
    // Nothing may remain in the spool, whether or not a stage removed the placeholder itself.
    EXPECT_TRUE(quilltest::ListDir(config.spool).empty());
}

TEST_F(RunnerTest, ShowMessageReachesTheHostsOutput) {
    std::vector<std::string> shown;
    runner->SetOutput([&](const std::string& text) { shown.push_back(text); });
    Add("A", [](TestStage& stage, BPositionIO**, BEntry*, BMessage*, const char*) {
        stage.runner->ShowMessage("3 new messages");
        // The stage reaches the chain's id and name through the runner; both must match what SetUp
        // put in the configuration.
        EXPECT_EQ(stage.runner->Chain()->ID(), 7);
        EXPECT_STREQ(stage.runner->Chain()->Name(), "Home");
        return B_OK;
    });
    std::string m1 = Message("m1");
    runner->ProcessFile(m1.c_str());
    EXPECT_EQ(shown, std::vector<std::string>{"3 new messages"});
}

TEST_F(RunnerTest, HostStageFailureKeepsTheMessageAndReachesTheCallbacks) {
    Add("A", [&](TestStage& stage, BPositionIO**, BEntry*, BMessage*, const char*) {
        stage.runner->RegisterMessageCallback(new TestCallback("cb", "A", &log));
        return B_OK;
    });
    runner->SetHostStage(std::make_unique<RecordingHost>(&log, B_DEVICE_FULL));
    std::string m1 = Message("m1");
    MessageResult result = runner->ProcessFile(m1.c_str());
    EXPECT_EQ(result.outcome, MessageOutcome::kFailed);
    // The stage name comes from the host's Name, the reason and the place from what its Process
    // filled in. The callback of stage A gets B_DEVICE_FULL even though A itself had succeeded.
    EXPECT_EQ(result.stage, "host");
    EXPECT_EQ(result.reason, "host refused");
    EXPECT_EQ(result.where, m1);
    EXPECT_TRUE(BEntry(m1.c_str()).Exists());
    std::vector<std::string> want = {"A m1 at 0", "host m1", "cb " + Hex(B_DEVICE_FULL),
                                     "cb freed"};
    EXPECT_EQ(Road(), want);
}

TEST_F(RunnerTest, OnlyARegularFileThatIsTheEntryItselfIsTaken) {
    // A message entry that turned into a link (or a pipe) after the host chose it.
    Add("A");
    runner->SetHostStage(std::make_unique<RecordingHost>(&log));
    // The link leads to a proper message file, so a check that followed links would accept it.
    std::string target = Message("target");
    std::string link = dir / "link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string pipe = dir / "pipe";
    // Opening a pipe for reading normally waits for a writer, and there is none here, so a runner
    // that opened it that way before checking its type could hang the test.
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    for (const std::string& path : {link, pipe}) {
        SCOPED_TRACE(path);
        MessageResult result = runner->ProcessFile(path.c_str());
        EXPECT_EQ(result.outcome, MessageOutcome::kFailed);
        EXPECT_EQ(result.reason, path + ": not a regular file");
    }
    EXPECT_EQ(Road(), std::vector<std::string>{}) << "no stage saw them";
    EXPECT_EQ(quilltest::ReadFile(target), "Subject: target\n\nbody of target\n");
}

TEST_F(RunnerTest, StagesThatCannotStartAreErrors) {
    BMessage settings;
    settings.AddString("tag", "X");
    std::string error;
    // Three ways to fail at the start: a factory that returns null, a stage whose InitCheck fails,
    // and a factory that throws. AddStage has to turn each into a status and an error text.
    EXPECT_NE(runner->AddStage(
                  "Null", [](BMessage*, BMailChainRunner*) -> BMailFilter* { return nullptr; },
                  settings, &error),
              B_OK);
    EXPECT_NE(error.find("\"Null\""), std::string::npos) << error;
    EXPECT_EQ(runner->AddStage(
                  "X",
                  [&](BMessage* s, BMailChainRunner* r) {
                      return new TestStage("X", s, r, &log, nullptr, B_NO_INIT);
                  },
                  settings, &error),
              B_NO_INIT);
    // The text the stage gave in InitCheck must be part of the error, beside the stage's own
    // status as the return value.
    EXPECT_NE(error.find("not today"), std::string::npos) << error;
    EXPECT_NE(runner->AddStage(
                  "Throws",
                  [](BMessage*, BMailChainRunner*) -> BMailFilter* { throw std::bad_alloc(); },
                  settings, &error),
              B_OK);
    EXPECT_NE(error.find(status_text(B_NO_MEMORY)), std::string::npos) << error;
    // None of the three may stay in the chain. X was constructed and had entered its name in
    // alive, so the count of 0 proves that its destructor ran.
    EXPECT_EQ(runner->CountStages(), 0);
    EXPECT_EQ(log.alive.count("X"), 0u) << "the stage that failed was deleted";
}

TEST_F(RunnerTest, InitNamesTheStageAndTheMissingModule) {
    // The temporary folder holds no modules, so the first stage has to come from the rest of the
    // search path. It must load for Init to reach the second one, which the error counts from 1.
    config.addonPath = {dir.path()};
    config.stages.push_back({"Header Reader", BMessage()});
    config.stages.push_back({"No Such Add-on", BMessage()});
    ChainRunner chain(config);
    std::string error;
    EXPECT_EQ(chain.Init(&error), B_ENTRY_NOT_FOUND);
    EXPECT_NE(error.find("stage 2"), std::string::npos) << error;
    EXPECT_NE(error.find("No Such Add-on"), std::string::npos) << error;
}

} // namespace
