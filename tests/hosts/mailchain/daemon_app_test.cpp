/*
 * Checks the mail daemon's side of new-mail notification: a filter from the herald add-on handles
 * a batch of messages, and the daemon's beep, alert, status line and log entry are compared with
 * what was expected. The fixture sends the log to a temporary directory and records events from
 * SetUp to TearDown, so a test can set the status stream, the log file and the event list side by
 * side. The app works on its own thread, so its output is read only after Quit. Shorter tests
 * cover the alert's wording, the desktop identity and an unknown message code.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "hosts/mailchain/daemon_app.h"
#include "mailkit/chain/addon_loader.h"
#include "mailkit/daemon_requests.h"
#include "platform/app/beep.h"
#include "platform/app/event_record.h"
#include "tests/common/recording_runner.h"
#include "tests/common/testing.h"

namespace {

class DaemonApp : public ::testing::Test {
  protected:
    void SetUp() override {
        // The last argument replaces a value inherited from the shell. The variables are set
        // before a test builds its app, and the log is then expected at quillmail/deliveries.log
        // under `state`.
        setenv("QUILLMAIL_QUIET_DESKTOP", "1", 1);
        setenv("QUILLMAIL_LOG", "file", 1);
        setenv("XDG_STATE_HOME", state.path().c_str(), 1);
        event_record::Start();
    }
    void TearDown() override {
        event_record::Stop();
        unsetenv("XDG_STATE_HOME");
    }
    std::string StatusText() { return statusOutput.Text(); }

    quilltest::TempDir state; // the user's log, where the daemon's alert goes
    quilltest::MemoryStream statusOutput;
    // Must stay below statusOutput: members are initialized in the order of declaration, and this
    // one calls into it.
    FILE* status = statusOutput.stream();
};

TEST_F(DaemonApp, CarriesOutTheHeraldsRequestsOnItsThread) {
    std::string error;
    // Declared before the filter and so destroyed after it, since the filter's code lives in the
    // loaded add-on.
    AddonModule module;
    ASSERT_EQ(module.Load("Arrival Herald", {QUILL_ADDON_DIR}, &error), B_OK) << error;
    MailDaemonApp app;
    app.SetStatusOutput(status);
    app.Run();
    {
        // The inner scope destroys the filter before the runner it was given, and both before the
        // app quits.
        quilltest::RecordingRunner runner(4, "Work");
        BMessage settings;
        settings.AddInt32("notification_method", 0x04 | 0x08 | 0x10);
        std::unique_ptr<BMailFilter> filter(module.InstantiateFilter()(&settings, &runner));
        BMessage headers;
        for (int i = 0; i < 3; i++)
            filter->ProcessMailMessage(nullptr, nullptr, &headers, nullptr, "uid");
        // The messages leave the chain filed.
        runner.MessageDone(B_OK);
        runner.EndRun();
    }
    // Quit comes before any check because the app's thread produces the status text, the log and
    // the later events.
    app.Quit();
    std::string log = quilltest::ReadFile(state / "quillmail/deliveries.log");

    EXPECT_EQ(StatusText(), "Keyboard LEDs: new mail\n");
    EXPECT_TRUE(log.ends_with("]: [Mail Daemon] 3 new messages on Work [OK]\n")) << log;
    EXPECT_EQ(quilltest::SplitLines(log).size(), 1u) << log;

    // Posted 'mblk', 'mcbp', 'numg' in that order; the app's thread beeps after 'mcbp' came
    // and shows its alert after 'numg' came, while the herald may still be posting.
    auto events = event_record::Events();
    std::vector<uint32> posted;
    // A beep or alert that never came leaves its index at 0, which is greater than no size_t, so
    // its EXPECT_GT fails.
    size_t beepAt = 0, alertAt = 0, mcbpAt = 0, numgAt = 0;
    for (size_t i = 0; i < events.size(); i++) {
        const RecordedEvent& event = events[i];
        if (event.kind == RecordedEvent::kPosted) {
            posted.push_back(event.what);
            if (event.what == 'mcbp')
                mcbpAt = i;
            if (event.what == 'numg')
                numgAt = i;
        } else if (event.kind == RecordedEvent::kBeep) {
            EXPECT_EQ(event.name, "New E-mail");
            beepAt = i;
        } else if (event.kind == RecordedEvent::kAlert) {
            EXPECT_EQ(event.text, "3 new messages on Work");
            alertAt = i;
        }
    }
    // Three posts, one beep and one alert: the three messages are announced once for the run, not
    // one by one.
    ASSERT_EQ(events.size(), 5u);
    EXPECT_EQ(posted, (std::vector<uint32>{'mblk', 'mcbp', 'numg'}));
    EXPECT_GT(beepAt, mcbpAt);
    EXPECT_GT(alertAt, numgAt);
}

TEST_F(DaemonApp, AlertTextFollowsThePluralRule) {
    EXPECT_STREQ(DaemonNewMailText(1, "Home").String(), "1 new message on Home");
    EXPECT_STREQ(DaemonNewMailText(12, "Home").String(), "12 new messages on Home");
    // An empty name and a null one get the same substitute wording.
    EXPECT_STREQ(DaemonNewMailText(2, "").String(), "2 new messages on an unnamed chain");
    EXPECT_STREQ(DaemonNewMailText(2, nullptr).String(), "2 new messages on an unnamed chain");
}

// The desktop shows the daemon's alerts as quillmail's, and new mail plays the theme's sound.
TEST_F(DaemonApp, NamesItselfToTheDesktop) {
    MailDaemonApp app;
    EXPECT_EQ(app.DesktopName(), "quillmail");
    EXPECT_EQ(app.DesktopIcon(), "mail-message-new");
    EXPECT_STREQ(sound_theme_event_id(kNewMailSound), "message-new-email");
}

TEST_F(DaemonApp, OtherMessagesAreIgnored) {
    MailDaemonApp app;
    app.SetStatusOutput(status);
    app.PostMessage('zzzz');
    app.Quit();
    EXPECT_EQ(StatusText(), "");
    ASSERT_EQ(event_record::Events().size(), 1u); // the post itself
}

} // namespace
