/*
 * Checks what alerts, beeps and detached programs do without showing or playing anything.
 * Environment variables steer each test: in quiet mode the events are recorded, and otherwise PATH
 * leads to a fake tool, whose arguments come back through a file, or to no tool at all. The
 * fixture starts the event record and sends the log to a temporary directory, so a test can look
 * at either.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "platform/app/application.h"
#include "platform/app/beep.h"
#include "platform/app/desktop_spawn.h"
#include "platform/app/event_record.h"
#include "platform/app/looper.h"
#include "platform/interface/alert.h"
#include "platform/interface/invoker.h"
#include "tests/common/testing.h"

namespace {

// Sets (or, with nullopt, unsets) an environment variable for one scope.
class ScopedEnv {
  public:
    // Keeps the old value as an optional, so the destructor can tell an unset variable from an
    // empty one. Objects for the same variable must nest, as locals do, or the wrong value is put
    // back.
    ScopedEnv(const char* name, std::optional<std::string> value) : fName(name) {
        if (const char* old = std::getenv(name))
            fOld = old;
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (fOld)
            setenv(fName.c_str(), fOld->c_str(), 1);
        else
            unsetenv(fName.c_str());
    }

  private:
    std::string fName;
    std::optional<std::string> fOld;
};

// A stand-in for a desktop tool: writes each argument it gets on a line of `argsFile`.
void WriteFakeTool(const std::string& path, const std::string& argsFile) {
    // The arguments go to a ".part" file that is then renamed, so whoever waits for `argsFile` to
    // exist finds it complete. mv is called by its full path because the tests reduce PATH to the
    // tool's own folder. The paths stand in single quotes and so must not contain one.
    quilltest::WriteFile(path, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" +
                                   argsFile + ".part'\n/bin/mv '" + argsFile + ".part' '" +
                                   argsFile + "'\n");
    chmod(path.c_str(), 0755);
}

// Waits for the fake tool to finish writing; the tool runs detached.
std::string WaitForFile(const std::string& path) {
    // Looks up to 1000 times, 10 ms apart, so for about ten seconds, then reads the file whether
    // or not it has appeared.
    for (int i = 0; i < 1000 && access(path.c_str(), F_OK) != 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return quilltest::ReadFile(path);
}

class Desktop : public ::testing::Test {
  protected:
    // The sound of a kit above this layer, registered as that kit registers it.
    static void SetUpTestSuite() { register_beep_event("New E-mail", "message-new-email"); }
    void SetUp() override { event_record::Start(); }
    void TearDown() override { event_record::Stop(); }

    // The user's log, where an alert without a desktop goes: a file of the test's own.
    std::string Logged() const { return quilltest::ReadFile(state / "quillmail/deliveries.log"); }
    // Must stay above stateHome: members are built in this order, so the path exists when the
    // variable is set, and destroyed in reverse, so the variable is restored before the directory
    // goes.
    quilltest::TempDir state;
    ScopedEnv logToFile{"QUILLMAIL_LOG", "file"};
    ScopedEnv stateHome{"XDG_STATE_HOME", state.path()};
};

TEST_F(Desktop, QuietAlertRecordsLogsOneLineAndFreesItself) {
    ScopedEnv quiet("QUILLMAIL_QUIET_DESKTOP", "1");
    // Has to come from new, because the alert deletes itself once Go is done; the test must not
    // touch it after that.
    BAlert* alert = new BAlert("New Messages", "You have 3 new messages\nfor Home.", "OK", "Later",
                               nullptr, B_WIDTH_AS_USUAL, B_INFO_ALERT);
    EXPECT_EQ(alert->SetFeel(B_NORMAL_WINDOW_FEEL), B_OK);
    EXPECT_EQ(alert->Feel(), B_NORMAL_WINDOW_FEEL);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(alert->Go(nullptr), B_OK);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // In the log the line break in the text becomes a space, which keeps an alert on one line,
    // while the recorded event below keeps the text as it was given. The null third button is left
    // out of both.
    EXPECT_TRUE(
        Logged().ends_with("]: [New Messages] You have 3 new messages for Home. [OK] [Later]\n"))
        << Logged();

    auto events = event_record::Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RecordedEvent::kAlert);
    EXPECT_EQ(events[0].name, "New Messages");
    EXPECT_EQ(events[0].text, "You have 3 new messages\nfor Home.");
    EXPECT_EQ(events[0].buttons, (std::vector<std::string>{"OK", "Later"}));
}

TEST_F(Desktop, QuietBeepIsRecordedOnly) {
    ScopedEnv quiet("QUILLMAIL_QUIET_DESKTOP", "1");
    EXPECT_EQ(system_beep("New E-mail"), B_OK);
    // Refused without being recorded, so the single event below belongs to the first call.
    EXPECT_EQ(system_beep(nullptr), B_BAD_VALUE);
    auto events = event_record::Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, RecordedEvent::kBeep);
    EXPECT_EQ(events[0].name, "New E-mail");
}

TEST_F(Desktop, SoundThemeIds) {
    EXPECT_STREQ(sound_theme_event_id("New E-mail"), "message-new-email");
    // A name that was never registered falls back to the plain bell.
    EXPECT_STREQ(sound_theme_event_id("Something Else"), "bell");
}

TEST_F(Desktop, RecordOffKeepsNothing) {
    ScopedEnv quiet("QUILLMAIL_QUIET_DESKTOP", "1");
    // Ends the recording that SetUp began, so the beep that follows must leave no event.
    event_record::Stop();
    system_beep("New E-mail");
    EXPECT_TRUE(event_record::Events().empty());
}

TEST_F(Desktop, NotificationToolGetsFixedArgumentsAndTextAfterDoubleDash) {
    quilltest::TempDir dir;
    WriteFakeTool(dir / "notify-send", dir / "notify.args");
    ScopedEnv quiet("QUILLMAIL_QUIET_DESKTOP", std::nullopt);
    ScopedEnv display("DISPLAY", ":99");
    // With only the fake tool's folder on PATH, a real notify-send on the machine cannot be
    // started by name.
    ScopedEnv path("PATH", dir.path());

    // The name and icon come from the application object.
    BApplication app("application/x-vnd.quillfen.test");
    // These two become the --app-name and --icon options; the next test has no application object
    // and expects both to be missing.
    app.SetDesktopIdentity("quillmail", "mail-message-new");
    // A title that looks like an option stays a title.
    BAlert* alert = new BAlert("--urgency=critical", "Two\nlines; $(rm -rf x)", "OK");
    ::testing::internal::CaptureStderr();
    alert->Go(nullptr);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    // The double dash ends the options, so the title "--urgency=critical" is passed on as plain
    // text. The message must arrive as one argument with its line break turned into a space and
    // the $(...) exactly as written.
    EXPECT_EQ(WaitForFile(dir / "notify.args"),
              "--app-name=quillmail\n--icon=mail-message-new\n--\n--urgency=critical\n"
              "Two lines; $(rm -rf x)\n");
}

TEST_F(Desktop, WithoutAnApplicationObjectTheDesktopNamesTheNotification) {
    quilltest::TempDir dir;
    WriteFakeTool(dir / "notify-send", dir / "notify.args");
    ScopedEnv quiet("QUILLMAIL_QUIET_DESKTOP", std::nullopt);
    ScopedEnv display("DISPLAY", ":99");
    ScopedEnv path("PATH", dir.path());

    (new BAlert("Title", "Text", "OK"))->Go(nullptr);
    EXPECT_EQ(WaitForFile(dir / "notify.args"), "--\nTitle\nText\n");
}

TEST_F(Desktop, SoundPlayerGetsTheThemeEvent) {
    quilltest::TempDir dir;
    WriteFakeTool(dir / "canberra-gtk-play", dir / "play.args");
    // "0" leaves quiet mode off, just as an unset variable does in the tests above.
    ScopedEnv quiet("QUILLMAIL_QUIET_DESKTOP", "0");
    ScopedEnv display("DISPLAY", std::nullopt);
    // DISPLAY is unset here, so this also shows that a Wayland display alone is enough for the
    // sound player to be used.
    ScopedEnv wayland("WAYLAND_DISPLAY", "wayland-0");
    ScopedEnv path("PATH", dir.path());

    EXPECT_EQ(system_beep("New E-mail"), B_OK);
    EXPECT_EQ(WaitForFile(dir / "play.args"), "-i\nmessage-new-email\n-d\nNew E-mail\n");
}

// Without the tool the alert goes to the user's log, and to standard error only when the
// program asks for it.
TEST_F(Desktop, WithoutTheToolTheAlertFallsBackToTheLog) {
    quilltest::TempDir empty;
    ScopedEnv quiet("QUILLMAIL_QUIET_DESKTOP", std::nullopt);
    ScopedEnv display("DISPLAY", ":99");
    ScopedEnv path("PATH", empty.path());

    for (bool onStandardError : {false, true}) {
        SCOPED_TRACE(onStandardError);
        set_alerts_on_standard_error(onStandardError);
        ::testing::internal::CaptureStderr();
        (new BAlert("Title", "Text", "OK"))->Go(nullptr);
        EXPECT_EQ(::testing::internal::GetCapturedStderr(),
                  onStandardError ? "[Title] Text [OK]\n" : "");
    }
    // The setting outlives the alert and the loop, so it is put back for the tests that expect
    // nothing on standard error.
    set_alerts_on_standard_error(false);
    std::vector<std::string> lines = quilltest::SplitLines(Logged());
    // One line for each of the two alerts: standard error is used in addition to the log, not in
    // place of it.
    ASSERT_EQ(lines.size(), 2u) << Logged();
    for (const std::string& line : lines)
        EXPECT_TRUE(line.ends_with("]: [Title] Text [OK]")) << line;
}

TEST_F(Desktop, SpawnReportsAMissingProgram) {
    // Although the program runs detached, a failed start is reported by the call itself, and so is
    // an empty argument list. "true" has no slash and is therefore looked up on PATH.
    EXPECT_FALSE(spawn_detached({"/nonexistent/quillmail-no-such-tool"}));
    EXPECT_FALSE(spawn_detached({}));
    EXPECT_TRUE(spawn_detached({"true"}));
    EXPECT_EQ(find_program_on_path("quillmail-no-such-tool"), "");
    EXPECT_FALSE(find_program_on_path("sh").empty());
}

class Catcher : public BHandler {
  public:
    // -1 would mean a message without a "which" field, and the initial -2 that no message has
    // come; the index of a button is 0 or more.
    void MessageReceived(BMessage* message) override { which = message->FindInt32("which", -1); }
    int32 which = -2;
};

TEST_F(Desktop, InvokerHearsTheFirstButton) {
    ScopedEnv quiet("QUILLMAIL_QUIET_DESKTOP", "1");
    // Its loop is not started here, so a message stays queued until DispatchPending handles it,
    // and the test can look at the catcher before and after.
    BLooper looper("alerts");
    Catcher catcher;
    looper.AddHandler(&catcher);
    BInvoker invoker(new BMessage('done'), &catcher);

    ::testing::internal::CaptureStderr();
    (new BAlert("Title", "Text", "OK", "Cancel"))->Go(&invoker);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(catcher.which, -2); // queued, not handled inside Go
    EXPECT_EQ(looper.DispatchPending(), 1);
    // 0 is the index of "OK": a quiet alert answers with its first button without waiting for
    // anyone.
    EXPECT_EQ(catcher.which, 0);
    // The catcher was declared after the looper and is destroyed before it, so it is taken off
    // first and the looper keeps no pointer to a dead handler.
    looper.RemoveHandler(&catcher);
}

} // namespace
