/*
 * Ties a path field to one string in a settings message, with the view's name as the key both for
 * loading in SetTo and for storing in Archive.
 */
#include "mailkit/file_config_view.h"

BMailFileConfigView::BMailFileConfigView(const char* label, const char* name, bool useMeta,
                                         const char* defaultPath, uint32 flavors)
    : BFileControl(BRect(5, 0, 255, 20), name, label, defaultPath, flavors),
      fDefaultPath(defaultPath ? defaultPath : ""), fUseMeta(useMeta) {}

BMailFileConfigView::~BMailFileConfigView() = default;

void BMailFileConfigView::SetTo(BMessage* settings, BMessage* metadata) {
    const char* path = settings != nullptr ? settings->FindString(Name()) : nullptr;
    if (path == nullptr && fUseMeta && metadata != nullptr)
        path = metadata->FindString(Name());
    SetText(path != nullptr ? path : fDefaultPath.c_str());
}

status_t BMailFileConfigView::Archive(BMessage* into, bool) const {
    if (into == nullptr)
        return B_BAD_VALUE;
    // AddString appends to a name that already holds a value, so the old string has to go first.
    into->RemoveName(Name());
    return into->AddString(Name(), Text());
}
