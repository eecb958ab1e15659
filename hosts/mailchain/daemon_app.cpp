/*
 * Turns messages sent to the application into something the user notices: a status line, a sound
 * or an alert. MessageReceived chooses by the message's code and has DaemonNewMailText word the
 * alert. The status stream is the only state this class adds.
 */
#include "hosts/mailchain/daemon_app.h"

#include "mailkit/daemon_requests.h"
#include "platform/app/beep.h"
#include "platform/interface/alert.h"

MailDaemonApp::MailDaemonApp()
    : BApplication("application/x-vnd.quillfen.mailchain"), fStatusOutput(stdout) {
    SetDesktopIdentity("quillmail", "mail-message-new");
}

MailDaemonApp::~MailDaemonApp() = default;

// A count of 1 gives "1 new message on Home", 0 gives "0 new messages on Home"; a null or empty
// name becomes "an unnamed chain".
BString DaemonNewMailText(int32 count, const char* chainName) {
    BString text;
    text << count << " new message" << (count == 1 ? "" : "s") << " on "
         << (chainName != nullptr && chainName[0] != '\0' ? chainName : "an unnamed chain");
    return text;
}

void MailDaemonApp::MessageReceived(BMessage* message) {
    switch (message->what) {
    case kMsgBlinkLEDs:
        std::fputs("Keyboard LEDs: new mail\n", fStatusOutput);
        // Without the flush the line could sit in the buffer when the output is a pipe or a file.
        std::fflush(fStatusOutput);
        break;
    case kMsgCentralBeep:
        system_beep(kNewMailSound);
        break;
    case kMsgNewMessages: {
        int32 count = message->FindInt32(kNewMessagesCount, 0);
        BString text = DaemonNewMailText(count, message->FindString(kNewMessagesChainName, 0));
        BAlert* alert = new BAlert("Mail Daemon", text.String(), "OK", nullptr, nullptr,
                                   B_WIDTH_AS_USUAL, B_INFO_ALERT);
        alert->SetFeel(B_NORMAL_WINDOW_FEEL);
        alert->Go(nullptr);
        break;
    }
    default:
        BApplication::MessageReceived(message);
        break;
    }
}
