// The Outbox panel: the mail kit's one-path view for the folder setting "path".
#include "mailkit/file_config_view.h"
#include "mailkit/mail_filter.h"

QUILL_ADDON_EXPORT BView* instantiate_config_panel(BMessage* settings, BMessage* metadata) {
    // The default "/boot/home/mail/out" stays as it is: chain files saved from this panel while
    // no folder was known hold it as their "path".
    BMailFileConfigView* view =
        new BMailFileConfigView("Source Folder:", "path", true, "/boot/home/mail/out", 4);
    view->SetTo(settings, metadata);
    return view;
}
