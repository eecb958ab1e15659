#include "addons/arrival_herald/filter.h"

#include "platform/app/application.h"
#include "platform/app/beep.h"
#include "platform/interface/alert.h"

namespace {

// The count in decimal, then " new message" with the plural "s" for every count but 1.
BString CountText(int32 count) {
    BString text;
    text << count << " new message";
    if (count != 1)
        text << "s";
    return text;
}

} // namespace

BString NotifyAlertText(int32 count, const char* chainName) {
    BString text("You have ");
    text << CountText(count) << " for " << (chainName ? chainName : "") << ".";
    return text;
}

BString NotifyLogText(int32 count) {
    return CountText(count);
}

NotifyFilter::NotifyFilter(BMessage* settings, BMailChainRunner* runner)
    : BMailFilter(settings), callback(nullptr), chainRunner(runner),
      methodBits(settings ? settings->FindInt32("notification_method", 0) : 0) {}

NotifyFilter::~NotifyFilter() = default;

status_t NotifyFilter::InitCheck(BString*) {
    return B_OK;
}

status_t NotifyFilter::ProcessMailMessage(BPositionIO**, BEntry*, BMessage* headers, BPath*,
                                          const char*) {
    if (callback == nullptr) {
        callback = new NotifyCallback(methodBits, chainRunner, this);
        chainRunner->RegisterProcessCallback(callback);
    }
    // The message counts once the host has filed it: its message callback hears B_OK. One that
    // is not filed (a folder that cannot be written, a disk that fails) is no new mail.
    if (headers == nullptr || !headers->FindBool("ENTIRE_MESSAGE", 0))
        chainRunner->RegisterMessageCallback(new FiledMessageCallback(this));
    return B_OK;
}

FiledMessageCallback::FiledMessageCallback(NotifyFilter* filter) : parent(filter) {}

void FiledMessageCallback::Callback(status_t result) {
    // The runner calls it when the message has left the chain, so before the run's callback.
    if (result == B_OK && parent->callback != nullptr)
        parent->callback->messageCount++;
}

NotifyCallback::NotifyCallback(int32 method_bits, BMailChainRunner* runner, NotifyFilter* filter)
    : messageCount(0), chainRunner(runner), methodBits(method_bits), parent(filter) {}

void NotifyCallback::Callback(status_t) {
    parent->callback = nullptr;
    if (messageCount == 0)
        return;

    if (methodBits & kNotifyBeep)
        system_beep(kNewMailSound);

    if (methodBits & kNotifyAlert) {
        BString text = NotifyAlertText(messageCount, chainRunner->Chain()->Name());
        BAlert* alert = new BAlert("New Messages", text.String(), "OK", nullptr, nullptr,
                                   B_WIDTH_AS_USUAL, B_INFO_ALERT);
        alert->SetFeel(B_NORMAL_WINDOW_FEEL);
        alert->Go(nullptr);
    }

    // The host's requests go to its application object; a host without one gets none.
    if ((methodBits & kNotifyKeyboardLEDs) && be_app != nullptr)
        be_app->PostMessage(kMsgBlinkLEDs);

    if ((methodBits & kNotifyCentralBeep) && be_app != nullptr)
        be_app->PostMessage(kMsgCentralBeep);

    if ((methodBits & kNotifyCentralAlert) && be_app != nullptr) {
        BMessage message(kMsgNewMessages);
        message.AddInt32(kNewMessagesCount, messageCount);
        message.AddString(kNewMessagesChainName, chainRunner->Chain()->Name());
        message.AddInt32(kNewMessagesChainID, chainRunner->Chain()->ID());
        be_app->PostMessage(&message);
    }

    if (methodBits & kNotifyLogWindow)
        chainRunner->ShowMessage(NotifyLogText(messageCount).String());
}

QUILL_ADDON_EXPORT BMailFilter* instantiate_mailfilter(BMessage* settings,
                                                       BMailChainRunner* runner) {
    return new NotifyFilter(settings, runner);
}
