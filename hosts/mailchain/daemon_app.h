// The chain runner's application object: it stands for the mail daemon toward the add-ons and
// carries out the requests they post to be_app ('mblk', 'mcbp', 'numg') on its own thread.
#pragma once

#include <cstdio>

#include "platform/app/application.h"

class MailDaemonApp : public BApplication {
  public:
    MailDaemonApp();
    ~MailDaemonApp() override;

    // 'mblk': the line "Keyboard LEDs: new mail" on the status output (no LED is driven).
    // 'mcbp': system_beep("New E-mail").
    // 'numg': an alert "3 new messages on Home" from "num_messages" and "chain_name".
    void MessageReceived(BMessage* message) override;

    // Where status lines go; standard output unless set.
    void SetStatusOutput(FILE* output) { fStatusOutput = output; }

  private:
    FILE* fStatusOutput;
};

// "3 new messages on Home", the text of the daemon's own new-mail alert.
BString DaemonNewMailText(int32 count, const char* chainName);
