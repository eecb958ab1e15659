#include "hosts/mailchain/daemon_app.h"

MailDaemonApp::MailDaemonApp() : BApplication("application/x-vnd.quillfen.mailchain") {}

MailDaemonApp::~MailDaemonApp() = default;

void MailDaemonApp::MessageReceived(BMessage* message) { BApplication::MessageReceived(message); }
