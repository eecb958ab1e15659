#include "platform/interface/alert.h"

#include <atomic>
#include <cstdio>

#include "platform/app/application.h"
#include "platform/app/desktop_spawn.h"
#include "platform/app/event_record.h"
#include "platform/app/user_log.h"
#include "platform/interface/invoker.h"
#include "platform/support/message.h"
#include "platform/support/printable_text.h"

namespace {

std::atomic<bool> gOnStandardError{false};

// A notification and a status line are one line each: line breaks and other control
// characters become spaces.
std::string OneLine(const std::string& text) {
    std::string line = text;
    for (char& c : line) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    }
    return line;
}

// notify-send's words for the application object's name and icon, when it has them.
std::vector<std::string> IdentityArguments() {
    std::vector<std::string> arguments;
    if (be_app == nullptr)
        return arguments;
    if (!be_app->DesktopName().empty())
        arguments.push_back("--app-name=" + be_app->DesktopName());
    if (!be_app->DesktopIcon().empty())
        arguments.push_back("--icon=" + be_app->DesktopIcon());
    return arguments;
}

} // namespace

BAlert::BAlert(const char* title, const char* text, const char* button0, const char* button1,
               const char* button2, button_width width, alert_type type)
    : fTitle(title ? title : ""), fText(text ? text : ""), fWidth(width), fType(type) {
    for (const char* label : {button0, button1, button2}) {
        if (label == nullptr)
            break;
        fButtons.emplace_back(label);
    }
}

BAlert::~BAlert() = default;

status_t BAlert::SetFeel(window_feel feel) {
    fFeel = feel;
    return B_OK;
}

std::string BAlert::TextLine() const {
    std::string line = "[" + OneLine(fTitle) + "] " + OneLine(fText);
    for (const std::string& label : fButtons)
        line += " [" + OneLine(label) + "]";
    return line;
}

void BAlert::Show() {
    event_record::Add(
        RecordedEvent{RecordedEvent::kAlert, fTitle, fText, fButtons, 0, nullptr, fType, fFeel});

    if (!event_record::QuietDesktop() && desktop_session_present()) {
        std::string notifier = find_program_on_path("notify-send");
        if (!notifier.empty()) {
            std::vector<std::string> arguments{notifier};
            for (std::string& argument : IdentityArguments())
                arguments.push_back(std::move(argument));
            // Title and text follow "--" so that neither can be taken for an option.
            arguments.insert(arguments.end(), {"--", OneLine(fTitle), OneLine(fText)});
            if (spawn_detached(arguments))
                return;
        }
    }
    // No desktop: the user's log, never standard error unless asked (whoever reads a delivery
    // agent's standard error takes anything there for a failure).
    const std::string line = PrintableText(TextLine());
    user_log(LogPriority::kNotice, line);
    if (gOnStandardError) {
        std::fprintf(stderr, "%s\n", line.c_str());
        std::fflush(stderr);
    }
}

void set_alerts_on_standard_error(bool shown) {
    gOnStandardError = shown;
}

status_t BAlert::Go(BInvoker* invoker) {
    Show();
    if (invoker != nullptr && invoker->Message() != nullptr) {
        BMessage reply(*invoker->Message());
        reply.RemoveName("which");
        reply.AddInt32("which", 0);
        invoker->Invoke(&reply);
    }
    delete this;
    return B_OK;
}

int32 BAlert::Go() {
    Show();
    delete this;
    return 0;
}
