// A test add-on whose settings say what it does to each message: "answer" (int32) is its
// result, "destination" and "status" go into the header message, "flags" is written as
// "MAIL:filter_flags" on the message file, "show" is passed to ShowMessage.
#include <cstdio>

#include "mailkit/mail_filter.h"
#include "platform/storage/node.h"

namespace {

class AnswerStage : public BMailFilter {
  public:
    AnswerStage(BMessage* settings, BMailChainRunner* runner)
        : BMailFilter(settings), fSettings(settings), fRunner(runner) {}

    status_t InitCheck(BString*) override { return B_OK; }

    status_t ProcessMailMessage(BPositionIO**, BEntry* entry, BMessage* headers, BPath*,
                                const char*) override {
        if (const char* destination = fSettings->FindString("destination"))
            headers->AddString("DESTINATION", destination);
        if (const char* status = fSettings->FindString("status"))
            headers->AddString("STATUS", status);
        if (const char* flags = fSettings->FindString("flags")) {
            BNode node(entry);
            BString text(flags);
            node.WriteAttrString("MAIL:filter_flags", &text);
        }
        if (const char* text = fSettings->FindString("show"))
            fRunner->ShowMessage(text);
        return fSettings->FindInt32("answer");
    }

  private:
    BMessage* fSettings;
    BMailChainRunner* fRunner;
};

} // namespace

QUILL_ADDON_EXPORT BMailFilter* instantiate_mailfilter(BMessage* settings,
                                                       BMailChainRunner* runner) {
    return new AnswerStage(settings, runner);
}

QUILL_ADDON_EXPORT status_t descriptive_name(const BMessage* settings, char* buffer) {
    snprintf(buffer, B_DESCRIPTIVE_NAME_LENGTH, "answers %d", (int)settings->FindInt32("answer"));
    return B_OK;
}
