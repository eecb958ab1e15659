// Arrival Herald: NotifyFilter counts the messages of a chain run that the host filed; the
// NotifyCallback it registers for the run tells the user how many arrived once the run ends.
#pragma once

#include "mailkit/daemon_requests.h"
#include "mailkit/mail_filter.h"

// Notification methods, the bits of "notification_method". The panel's menu lists them in
// this order, item i standing for bit 1 << i.
enum : int32 {
    kNotifyBeep = 0x01,         // system_beep("New E-mail")
    kNotifyAlert = 0x02,        // an alert of the add-on's own
    kNotifyKeyboardLEDs = 0x04, // 'mblk' to the host
    kNotifyCentralAlert = 0x08, // 'numg' to the host
    kNotifyCentralBeep = 0x10,  // 'mcbp' to the host
    kNotifyLogWindow = 0x20,    // the runner's ShowMessage
};

class NotifyCallback;
class FiledMessageCallback;

class NotifyFilter : public BMailFilter {
  public:
    NotifyFilter(BMessage* settings, BMailChainRunner* runner);
    // A callback still registered with the runner is left to it.
    ~NotifyFilter() override;

    status_t InitCheck(BString* out_message = nullptr) override;
    // Registers a fresh callback on the first message of a run and counts every message whose
    // header message does not hold "ENTIRE_MESSAGE" as true, once its message callback (a
    // FiledMessageCallback) hears that the host filed it. Always B_OK.
    status_t ProcessMailMessage(BPositionIO** io, BEntry* entry, BMessage* headers, BPath* folder,
                                const char* uid) override;

  private:
    friend class NotifyCallback;
    friend class FiledMessageCallback;

    NotifyCallback* callback; // the run's callback, owned by the runner; null between runs
    BMailChainRunner* chainRunner;
    int32 methodBits;
};

class NotifyCallback : public BMailChainCallback {
  public:
    NotifyCallback(int32 method_bits, BMailChainRunner* runner, NotifyFilter* filter);

    // Clears the filter's pointer, then carries out the chosen methods when anything was
    // counted: beep, alert, 'mblk', 'mcbp', 'numg', log text. `result` is not used.
    void Callback(status_t result) override;

  private:
    friend class NotifyFilter;
    friend class FiledMessageCallback;

    int32 messageCount;
    BMailChainRunner* chainRunner;
    int32 methodBits;
    NotifyFilter* parent;
};

// One message's callback: adds it to the run's count when its result is B_OK (filed).
class FiledMessageCallback : public BMailChainCallback {
  public:
    explicit FiledMessageCallback(NotifyFilter* filter);
    void Callback(status_t result) override;

  private:
    NotifyFilter* parent;
};

// "You have 3 new messages for Home." and "3 new messages".
BString NotifyAlertText(int32 count, const char* chainName);
BString NotifyLogText(int32 count);
