#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "mailkit/chain/addon_loader.h"
#include "platform/app/application.h"
#include "platform/app/event_record.h"
#include "platform/interface/alert.h"
#include "tests/common/recording_runner.h"
#include "tests/common/testing.h"

// Whether one object is freed: the program's operator delete is replaced so that a test can
// tell that a destructor did not free what it does not own.
namespace deletewatch {
namespace {
const void* gWatched = nullptr;
bool gDeleted = false;
} // namespace
void Watch(const void* object) {
    gWatched = object;
    gDeleted = false;
}
bool Deleted() {
    return gDeleted;
}
// Every delete of the program ends here.
void Release(void* pointer) noexcept {
    if (pointer != nullptr && pointer == gWatched)
        gDeleted = true;
    free(pointer);
}
void* Allocate(size_t size) {
    if (void* pointer = malloc(size == 0 ? 1 : size))
        return pointer;
    throw std::bad_alloc();
}
} // namespace deletewatch

void* operator new(size_t size) {
    return deletewatch::Allocate(size);
}
void* operator new[](size_t size) {
    return deletewatch::Allocate(size);
}
void operator delete(void* pointer) noexcept {
    deletewatch::Release(pointer);
}
void operator delete[](void* pointer) noexcept {
    deletewatch::Release(pointer);
}
void operator delete(void* pointer, size_t) noexcept {
    deletewatch::Release(pointer);
}
void operator delete[](void* pointer, size_t) noexcept {
    deletewatch::Release(pointer);
}

namespace {

// A runner whose ShowMessage also marks the event record, so that the log text takes its
// place in one timeline with beeps, alerts and posts.
class TimelineRunner : public quilltest::RecordingRunner {
  public:
    using RecordingRunner::RecordingRunner;
    void ShowMessage(const char* text) override {
        RecordingRunner::ShowMessage(text);
        event_record::Add(RecordedEvent{RecordedEvent::kNote, text, "", {}, 0, nullptr});
    }
};

std::string FourCC(uint32 code) {
    return {char(code >> 24), char(code >> 16), char(code >> 8), char(code)};
}

// One line per recorded event: "beep New E-mail", "alert New Messages: text [OK]",
// "post mblk", "log 3 new messages".
std::vector<std::string> Timeline() {
    std::vector<std::string> lines;
    for (const RecordedEvent& event : event_record::Events()) {
        switch (event.kind) {
        case RecordedEvent::kBeep:
            lines.push_back("beep " + event.name);
            break;
        case RecordedEvent::kAlert: {
            std::string line = "alert " + event.name + ": " + event.text;
            for (const std::string& button : event.buttons)
                line += " [" + button + "]";
            lines.push_back(line);
            break;
        }
        case RecordedEvent::kPosted:
            lines.push_back("post " + FourCC(event.what));
            break;
        case RecordedEvent::kNote:
            lines.push_back("log " + event.name);
            break;
        }
    }
    return lines;
}

class ArrivalHerald : public ::testing::Test {
  protected:
    void SetUp() override {
        setenv("QUILLMAIL_QUIET_DESKTOP", "1", 1);
        // The alerts' lines go to a log file of the test's own.
        setenv("QUILLMAIL_LOG", "file", 1);
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        std::string error;
        ASSERT_EQ(module.Load("Arrival Herald", {QUILL_ADDON_DIR}, &error), B_OK) << error;
        event_record::Start();
    }
    void TearDown() override {
        event_record::Stop();
        filter.reset();
        unsetenv("XDG_STATE_HOME");
    }

    void MakeFilter(std::optional<int32> methodBits) {
        if (methodBits)
            settings.AddInt32("notification_method", *methodBits);
        filter.reset(module.InstantiateFilter()(&settings, &runner));
        ASSERT_NE(filter, nullptr);
    }

    // One message through the filter; "ENTIRE_MESSAGE" added when given. The filter leaves
    // the message's stream as it found it: the same stream, at the same position. The message
    // then leaves the chain with `filed` as its result, as the host's filing gave it.
    void Pass(std::optional<bool> entireMessage = std::nullopt, status_t filed = B_OK) {
        BMessage headers;
        if (entireMessage)
            headers.AddBool("ENTIRE_MESSAGE", *entireMessage);
        const char text[] = "Subject: x\r\n\r\nbody\r\n";
        BMemoryIO stream(text, sizeof text - 1);
        stream.Seek(5, SEEK_SET);
        BPositionIO* io = &stream;
        ASSERT_EQ(filter->ProcessMailMessage(&io, nullptr, &headers, nullptr, "uid"), B_OK);
        EXPECT_EQ(io, &stream);
        EXPECT_EQ(stream.Position(), 5);
        EXPECT_EQ(headers.CountNames(B_ANY_TYPE), entireMessage ? 1 : 0);
        runner.MessageDone(filed);
    }

    void PassMany(int count) {
        for (int i = 0; i < count; i++)
            Pass();
    }

    quilltest::TempDir state;
    AddonModule module;
    BApplication app{"application/x-vnd.quillfen.herald-test"};
    TimelineRunner runner{7, "Home"};
    BMessage settings;
    std::unique_ptr<BMailFilter> filter;
};

TEST_F(ArrivalHerald, PluralRuleInBothTexts) {
    struct Case {
        int count;
        std::vector<std::string> timeline;
    };
    const Case cases[] = {
        {1, {"alert New Messages: You have 1 new message for Home. [OK]", "log 1 new message"}},
        {3, {"alert New Messages: You have 3 new messages for Home. [OK]", "log 3 new messages"}},
        {10,
         {"alert New Messages: You have 10 new messages for Home. [OK]", "log 10 new messages"}},
    };
    MakeFilter(0x02 | 0x20);
    for (const Case& c : cases) {
        event_record::Clear();
        PassMany(c.count);
        runner.EndRun();
        EXPECT_EQ(Timeline(), c.timeline) << c.count;
    }
}

TEST_F(ArrivalHerald, EachMethodAloneAndAllInTheirOrder) {
    const std::string beep = "beep New E-mail";
    const std::string alert = "alert New Messages: You have 3 new messages for Home. [OK]";
    struct Case {
        int32 bits;
        std::vector<std::string> timeline;
    };
    const Case cases[] = {
        {0x01, {beep}},
        {0x02, {alert}},
        {0x04, {"post mblk"}},
        {0x08, {"post numg"}},
        {0x10, {"post mcbp"}},
        {0x20, {"log 3 new messages"}},
        {0x3F, {beep, alert, "post mblk", "post mcbp", "post numg", "log 3 new messages"}},
        {0x18, {"post mcbp", "post numg"}},
        {0x40 | 0x80 | 0x100, {}},
    };
    for (const Case& c : cases) {
        settings.MakeEmpty();
        MakeFilter(c.bits);
        event_record::Clear();
        PassMany(3);
        EXPECT_TRUE(event_record::Events().empty()) << "nothing before the run ends";
        runner.EndRun();
        EXPECT_EQ(Timeline(), c.timeline) << "bits 0x" << std::hex << c.bits;
    }
    // Posted, not handled inside the callback: the application has them queued.
    EXPECT_GT(app.CountQueued(), 0);
}

// The run's result does not matter: a run that ended in a failure still had its messages.
TEST_F(ArrivalHerald, EveryRunResultIsCountedAndReported) {
    const status_t results[] = {B_OK, B_ERROR, B_IO_ERROR, B_MAIL_DELETE_MESSAGE, 1};
    MakeFilter(0x20);
    for (status_t result : results) {
        PassMany(2);
        runner.EndRun(result);
        EXPECT_EQ(runner.shown, std::vector<std::string>{"2 new messages"}) << result;
        runner.shown.clear();
    }
}

// Only what the host filed is new mail: a message that left the chain with a failure, or
// deleted, is not counted, and a run of only such messages announces nothing.
TEST_F(ArrivalHerald, MessagesThatWereNotFiledAreNotCounted) {
    MakeFilter(0x20);
    Pass(std::nullopt, B_IO_ERROR);
    Pass();
    Pass(std::nullopt, B_MAIL_DELETE_MESSAGE);
    Pass();
    runner.EndRun();
    EXPECT_EQ(runner.shown, std::vector<std::string>{"2 new messages"});
    Pass(std::nullopt, B_NOT_ALLOWED);
    runner.EndRun();
    EXPECT_EQ(runner.shown, std::vector<std::string>{"2 new messages"});
}

// The alert is an information alert in a window of normal feel: it must not block the host.
TEST_F(ArrivalHerald, TheAlertIsAnInfoAlertOfNormalFeel) {
    MakeFilter(0x02);
    Pass();
    runner.EndRun();
    auto events = event_record::Events();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, RecordedEvent::kAlert);
    EXPECT_EQ(events[0].alertType, B_INFO_ALERT);
    EXPECT_EQ(events[0].alertFeel, B_NORMAL_WINDOW_FEEL);
}

TEST_F(ArrivalHerald, CentralAlertCarriesCountAndChainInOrder) {
    MakeFilter(0x08);
    PassMany(12);
    runner.EndRun();

    auto events = event_record::Events();
    ASSERT_EQ(events.size(), 1u);
    ASSERT_EQ(events[0].kind, RecordedEvent::kPosted);
    const BMessage& numg = *events[0].message;
    EXPECT_EQ(numg.what, uint32('numg'));

    const char* expectedNames[] = {"num_messages", "chain_name", "chain_id"};
    const type_code expectedTypes[] = {B_INT32_TYPE, B_STRING_TYPE, B_INT32_TYPE};
    ASSERT_EQ(numg.CountNames(B_ANY_TYPE), 3);
    for (int32 i = 0; i < 3; i++) {
        char* name = nullptr;
        type_code type = 0;
        int32 count = 0;
        ASSERT_EQ(numg.GetInfo(B_ANY_TYPE, i, &name, &type, &count), B_OK);
        EXPECT_STREQ(name, expectedNames[i]);
        EXPECT_EQ(type, expectedTypes[i]) << name;
        EXPECT_EQ(count, 1) << name;
    }
    EXPECT_EQ(numg.FindInt32("num_messages"), 12);
    EXPECT_STREQ(numg.FindString("chain_name"), "Home");
    EXPECT_EQ(numg.FindInt32("chain_id"), 7);

    // The same message waits in be_app's queue.
    EXPECT_EQ(app.CountQueued(), 1);
}

TEST_F(ArrivalHerald, KeyboardAndBeepRequestsHaveNoFields) {
    MakeFilter(0x04 | 0x10);
    Pass();
    runner.EndRun();
    auto events = event_record::Events();
    ASSERT_EQ(events.size(), 2u);
    for (const RecordedEvent& event : events)
        EXPECT_TRUE(event.message->IsEmpty()) << FourCC(event.what);
}

TEST_F(ArrivalHerald, EntireMessageRunRegistersButShowsNothing) {
    MakeFilter(0x3F);
    Pass(true);
    Pass(true);
    EXPECT_EQ(runner.processCallbacks.size(), 1u);
    runner.EndRun();
    EXPECT_TRUE(event_record::Events().empty());
    EXPECT_TRUE(runner.shown.empty());

    // The next run starts a fresh callback; an "ENTIRE_MESSAGE" of false is counted.
    Pass(false);
    Pass(true);
    Pass();
    EXPECT_EQ(runner.processCallbacks.size(), 1u);
    runner.EndRun();
    EXPECT_EQ(runner.shown, std::vector<std::string>{"2 new messages"});
}

TEST_F(ArrivalHerald, TwoRunsInARowCountAfresh) {
    MakeFilter(0x20);
    PassMany(2);
    ASSERT_EQ(runner.processCallbacks.size(), 1u);
    runner.EndRun();
    PassMany(3);
    EXPECT_EQ(runner.processCallbacks.size(), 1u) << "a new callback for the second run";
    runner.EndRun();
    EXPECT_EQ(runner.shown, (std::vector<std::string>{"2 new messages", "3 new messages"}));
}

TEST_F(ArrivalHerald, NoSettingCountsButNotifiesNothing) {
    MakeFilter(std::nullopt);
    BString untouched("unchanged");
    EXPECT_EQ(filter->InitCheck(&untouched), B_OK);
    EXPECT_STREQ(untouched.String(), "unchanged");
    PassMany(4);
    EXPECT_EQ(runner.processCallbacks.size(), 1u);
    runner.EndRun();
    EXPECT_TRUE(event_record::Events().empty());
    EXPECT_TRUE(runner.shown.empty());
    EXPECT_EQ(app.CountQueued(), 0);
}

TEST_F(ArrivalHerald, DestructorLeavesAPendingCallbackToTheRunner) {
    MakeFilter(0x20);
    Pass();
    ASSERT_EQ(runner.processCallbacks.size(), 1u);
    deletewatch::Watch(runner.processCallbacks[0].get());
    filter.reset();
    const bool freedByTheFilter = deletewatch::Deleted();
    if (freedByTheFilter)
        (void)runner.processCallbacks[0].release(); // not the runner's to free a second time
    EXPECT_FALSE(freedByTheFilter) << "the stage's destructor freed the runner's callback";
    // The runner frees it when it goes; the watch sees that.
    runner.processCallbacks.clear();
    EXPECT_TRUE(freedByTheFilter || deletewatch::Deleted());
    deletewatch::Watch(nullptr);
}

TEST_F(ArrivalHerald, HostWithoutApplicationGetsNoRequests) {
    // A host that has no application object: the requests to it are skipped, the rest happens.
    BApplication* saved = be_app;
    be_app = nullptr;
    MakeFilter(0x3F);
    Pass();
    runner.EndRun();
    be_app = saved;
    EXPECT_EQ(Timeline(),
              (std::vector<std::string>{"beep New E-mail",
                                        "alert New Messages: You have 1 new message for Home. [OK]",
                                        "log 1 new message"}));
}

} // namespace
