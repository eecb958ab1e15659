// Outbox: DiskProducer, the first stage of an outbound chain, makes the queued message file
// named by the uid the message of the run; the StatusChanger it registers marks that file
// "Sent" or "Error" once the chain has finished with it.
#pragma once

#include <string>

#include "mailkit/mail_filter.h"

class DiskProducer : public BMailFilter {
  public:
    DiskProducer(BMessage* settings, BMailChainRunner* runner);
    ~DiskProducer() override;

    // Always B_OK; the message is left untouched.
    status_t InitCheck(BString* out_message = nullptr) override;
    // Removes the runner's placeholder entry, opens the file at `uid` read-write, re-points
    // the entry at it, copies its attributes into the header message, hands the file on as
    // the stream at 0 and registers a StatusChanger for it. Always B_OK.
    status_t ProcessMailMessage(BPositionIO** io, BEntry* entry, BMessage* headers, BPath* folder,
                                const char* uid) override;

  private:
    BMailChainRunner* runner;
    status_t initStatus;
};

class StatusChanger : public BMailChainCallback {
  public:
    explicit StatusChanger(const char* path);

    // Exactly B_OK: "MAIL:flags" 2, then "MAIL:status" "Sent". Any other result: "MAIL:status"
    // "Error", the flags untouched. Failures are ignored.
    void Callback(status_t result) override;

  private:
    // A copy, so that the callback does not depend on how long the runner keeps the uid.
    std::string path;
};
