/*
 * Tests that a mail daemon app acts on the requests a loaded add-on's filter posts to it, with a
 * line in a status stream, a beep and an alert. The fixture gives each test an in-memory status
 * stream and a running event recorder. The main test starts the app, drives the filter through a
 * recording runner, and quits the app before it compares output and events.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "hosts/mailchain/daemon_app.h"
#include "mailkit/chain/addon_loader.h"
#include "platform/app/event_record.h"
#include "tests/common/recording_runner.h"

namespace {

class DaemonApp : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("QUILLMAIL_QUIET_DESKTOP", "1", 1);
        status = open_memstream(&statusText, &statusSize);
        ASSERT_NE(status, nullptr);
        event_record::Start();
    }
    void TearDown() override {
        event_record::Stop();
        if (status)
            fclose(status);
        // The buffer of open_memstream belongs to the caller, and fclose may still write or move
        // it, so it is freed last.
        free(statusText);
    }
    std::string StatusText() {
        // The pointer and size are brought up to date only by a flush or close; without this they
        // could be stale.
        fflush(status);
        return std::string(statusText, statusSize);
    }

    FILE* status = nullptr;
    char* statusText = nullptr;
    size_t statusSize = 0;
};

TEST_F(DaemonApp, CarriesOutTheHeraldsRequestsOnItsThread)
{
    std::string error;
    AddonModule module;
    ASSERT_EQ(module.Load("Arrival Herald", {QUILL_ADDON_DIR}, &error), B_OK) << error;
    MailDaemonApp app;
    app.SetStatusOutput(status);
    ::testing::internal::CaptureStderr(); // the daemon's alert, written on its thread
    app.Run();
    {
        // This scope ends the filter, then its runner, while the module with the filter's code is
        // still in scope.
        quilltest::RecordingRunner runner(4, "Work");
        BMessage settings;
        settings.AddInt32("notification_method", 0x04 | 0x08 | 0x10);
        std::unique_ptr<BMailFilter> filter(module.InstantiateFilter()(&settings, &runner));
        BMessage headers;
        for (int i = 0; i < 3; i++)
            filter->ProcessMailMessage(nullptr, nullptr, &headers, nullptr, "uid");
        runner.EndRun();
    }
    // Requests are handled on the app's thread, so it is stopped before the captured output and
    // the events are read.
    app.Quit();
    std::string alertLine = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(StatusText(), "Keyboard LEDs: new mail\n");
    EXPECT_EQ(alertLine, "[Mail Daemon] 3 new messages on Work [OK]\n");

    // Posted 'mblk', 'mcbp', 'numg', then the app's own beep and alert as it handled them.
    auto events = event_record::Events();
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(events[0].what, uint32('mblk'));
    EXPECT_EQ(events[1].what, uint32('mcbp'));
    EXPECT_EQ(events[2].what, uint32('numg'));
    EXPECT_EQ(events[3].kind, RecordedEvent::kBeep);
    EXPECT_EQ(events[3].name, "New E-mail");
    EXPECT_EQ(events[4].kind, RecordedEvent::kAlert);
    EXPECT_EQ(events[4].text, "3 new messages on Work");
}

TEST_F(DaemonApp, AlertTextFollowsThePluralRule)
{
    EXPECT_STREQ(DaemonNewMailText(1, "Home").String(), "1 new message on Home");
    EXPECT_STREQ(DaemonNewMailText(12, "Home").String(), "12 new messages on Home");
    EXPECT_STREQ(DaemonNewMailText(2, "").String(), "2 new messages on an unnamed chain");
    EXPECT_STREQ(DaemonNewMailText(2, nullptr).String(), "2 new messages on an unnamed chain");
}

TEST_F(DaemonApp, OtherMessagesAreIgnored)
{
    MailDaemonApp app;
    app.SetStatusOutput(status);
    app.PostMessage('zzzz');
    app.Quit();
    EXPECT_EQ(StatusText(), "");
    // One event means that neither a beep nor an alert followed.
    ASSERT_EQ(event_record::Events().size(), 1u); // the post itself
}

} // namespace
