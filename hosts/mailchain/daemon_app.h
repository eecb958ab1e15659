// The chain runner's application object: it stands for the mail daemon toward the add-ons and
// carries out the requests they post to be_app ('mblk', 'mcbp', 'numg') on its own thread.
#pragma once

#include "platform/app/application.h"

class MailDaemonApp : public BApplication {
public:
    MailDaemonApp();
    ~MailDaemonApp() override;

    void MessageReceived(BMessage* message) override;
};
