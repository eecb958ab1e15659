/*
 * Checks that one BApplication at a time holds the global be_app, that a bad signature is
 * reported, and that ReadyToRun comes before the first message. The tests share be_app, so each
 * must destroy its application before the next one starts.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/app/application.h"

namespace {

class ReadyApp : public BApplication {
  public:
    ReadyApp() : BApplication("application/x-vnd.quillfen.test") {}
    // Quits while the members and overrides of this class still exist, as the application's thread
    // uses them until it ends.
    ~ReadyApp() override { Quit(); }
    void ReadyToRun() override {
        readyBeforeMessages = handled == 0;
        readyThread = std::this_thread::get_id();
    }
    void MessageReceived(BMessage*) override { handled++; }

    // Atomic because the application's thread counts here; the plain fields below are read by the
    // test only after Quit.
    std::atomic<int> handled{0};
    bool readyBeforeMessages = false;
    std::thread::id readyThread;
};

TEST(Application, OnePerProcessAndBeAppFollowsIt) {
    ASSERT_EQ(be_app, nullptr);
    {
        BApplication app("application/x-vnd.quillfen.test");
        EXPECT_EQ(app.InitCheck(), B_OK);
        EXPECT_EQ(be_app, &app);
        EXPECT_STREQ(app.Signature(), "application/x-vnd.quillfen.test");
        // Identity only: nothing runs until Run.
        EXPECT_FALSE(app.IsRunning());

        BApplication second("application/x-vnd.quillfen.other");
        EXPECT_EQ(second.InitCheck(), B_NOT_ALLOWED);
        EXPECT_EQ(be_app, &app);
    }
    EXPECT_EQ(be_app, nullptr);
}

TEST(Application, SignatureMustBeAnApplicationType) {
    for (const char* bad : {"text/plain", "application/", "", static_cast<const char*>(nullptr)}) {
        BApplication app(bad);
        EXPECT_EQ(app.InitCheck(), B_BAD_VALUE) << (bad ? bad : "(null)");
        // A bad signature shows only in InitCheck: the object still becomes be_app until it is
        // destroyed.
        EXPECT_EQ(be_app, &app);
    }
    EXPECT_EQ(be_app, nullptr);
}

TEST(Application, ReadyToRunOnItsThreadBeforeMessages) {
    ReadyApp app;
    // Posted before Run, so it waits in the queue, and ReadyToRun must still find handled at 0.
    // Quit has to let both messages through for the count to reach 2.
    app.PostMessage('frst');
    app.Run();
    app.PostMessage('scnd');
    app.Quit();
    EXPECT_EQ(app.handled, 2);
    EXPECT_TRUE(app.readyBeforeMessages);
    EXPECT_NE(app.readyThread, std::this_thread::get_id());
}

} // namespace
