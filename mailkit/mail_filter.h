// The add-on contract: chain stages, callbacks, the runner that drives them, and the entry
// points that a loaded module exports with C linkage.
#pragma once

#include <string>

#include "mailkit/mail_status.h"
#include "platform/support/bstring.h"
#include "platform/support/data_io.h"
#include "platform/support/message.h"
#include "platform/support/status.h"

class BEntry;
class BList;
class BPath;
class BView;

// One chain: its ID and its name as the user sees them.
class BMailChain {
  public:
    BMailChain(int32 id = -1, const char* name = "");
    virtual ~BMailChain();

    int32 ID() const { return fID; }
    const char* Name() const { return fName.c_str(); }

  private:
    int32 fID;
    std::string fName;
};

class BMailChainCallback {
  public:
    virtual ~BMailChainCallback();
    virtual void Callback(status_t result) = 0;
};

// What a stage may ask of the runner that drives its chain. Callbacks handed over here belong
// to the runner, which calls each one once (process callbacks when the run ends, message
// callbacks when their message has left the chain), always while the stage that registered it
// still exists, and then frees it.
class BMailChainRunner {
  public:
    virtual ~BMailChainRunner();

    virtual BMailChain* Chain() = 0;
    virtual void RegisterProcessCallback(BMailChainCallback* callback) = 0;
    virtual void RegisterMessageCallback(BMailChainCallback* callback) = 0;
    // Shows a line of text to the user (the host's status output).
    virtual void ShowMessage(const char* text) = 0;
};

// A stage of a chain. The settings message outlives the stage, unchanged.
class BMailFilter {
  public:
    explicit BMailFilter(BMessage* settings);
    virtual ~BMailFilter();

    virtual status_t InitCheck(BString* out_message = nullptr) = 0;
    // B_OK: the message goes on; B_MAIL_DELETE_MESSAGE: the host deletes it; any other
    // status stops the message's road and is reported.
    virtual status_t ProcessMailMessage(BPositionIO** io_message, BEntry* io_entry,
                                        BMessage* io_headers, BPath* io_folder,
                                        const char* io_uid) = 0;

  private:
    virtual void _ReservedFilter1();
    virtual void _ReservedFilter2();
    virtual void _ReservedFilter3();
    virtual void _ReservedFilter4();
};

// Entry points, looked up by these names in a loaded module.
extern "C" {
typedef BMailFilter* (*instantiate_mailfilter_func)(BMessage* settings, BMailChainRunner* runner);
typedef BView* (*instantiate_config_panel_func)(BMessage* settings, BMessage* metadata);
typedef status_t (*descriptive_name_func)(const BMessage* settings, char* buffer);
// Optional, for a host's list of stages: B_OK when a stage made from `settings` can act on a
// message; otherwise an error, with one line saying why it never can in `buffer` (`size`
// bytes, NUL-terminated). Such a stage still runs as its add-on defines.
typedef status_t (*check_settings_func)(const BMessage* settings, char* buffer, size_t size);
}

// Exports a symbol from an add-on module (modules are built with hidden visibility).
#define QUILL_ADDON_EXPORT extern "C" __attribute__((visibility("default")))

// The smallest buffer that descriptive_name writes into.
enum { B_DESCRIPTIVE_NAME_LENGTH = 53 };
