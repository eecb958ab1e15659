/*
 * Combines a text field and a browse button, and accepts a picked path only if the entry on disk
 * is of a wanted flavour. The button's message marks the panel as open, which ChoosePath requires
 * before it turns a path into a chosen message. MessageReceived handles that message, closes the
 * panel and fills the field. The children are looked up by name on each use, so those names must
 * match the ones given in the constructor.
 */
#include "mailkit/file_control.h"

#include <sys/stat.h>

namespace {

const char kBrowseLabel[] = "Browse";

bool HasFlavor(const char* path, uint32 flavors) {
    struct stat info;
    if (path == nullptr || lstat(path, &info) != 0)
        return false;
    // A link passes as itself if links are wanted. Otherwise the second stat overwrites info with
    // the target's data, so a link to a folder counts as a folder and a dangling link fails.
    if (S_ISLNK(info.st_mode)) {
        if (flavors & B_SYMLINK_NODE)
            return true;
        if (stat(path, &info) != 0)
            return false;
    }
    if (S_ISDIR(info.st_mode))
        return (flavors & B_DIRECTORY_NODE) != 0;
    return (flavors & B_FILE_NODE) != 0;
}

} // namespace

BFileControl::BFileControl(BRect frame, const char* name, const char* label, const char* pathOfFile,
                           uint32 flavors)
    : BView(frame, name, B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW | B_NAVIGABLE),
      fFlavors(flavors) {
    float width = frame.Width();
    float height = frame.Height();
    float buttonWidth = StringWidth(kBrowseLabel) + 20;
    AddChild(new BTextControl(BRect(0, 0, width - buttonWidth - 5, height), "file_path", label,
                              pathOfFile, nullptr));
    AddChild(new BButton(BRect(width - buttonWidth, 0, width, height), "select_file", kBrowseLabel,
                         new BMessage(B_FILE_CONTROL_BROWSE)));
}

BFileControl::~BFileControl() = default;

void BFileControl::AttachedToWindow() {
    if (BButton* button = BrowseButton())
        button->SetTarget(this);
}

void BFileControl::MessageReceived(BMessage* message) {
    switch (message->what) {
    case B_FILE_CONTROL_BROWSE:
        fPanelOpen = true;
        break;
    case B_FILE_CONTROL_CHOSEN: {
        const char* path = message->FindString("path");
        // The entry is checked again because a posted message is handled later, when the entry may
        // have gone or changed; a failed check leaves the panel open.
        if (path != nullptr && HasFlavor(path, fFlavors)) {
            fPanelOpen = false;
            SetText(path);
        }
        break;
    }
    default:
        BView::MessageReceived(message);
    }
}

void BFileControl::SetText(const char* text) {
    if (BTextControl* field = PathField())
        field->SetText(text);
}

const char* BFileControl::Text() const {
    BTextControl* field = PathField();
    return field != nullptr ? field->Text() : "";
}

void BFileControl::SetEnabled(bool enabled) {
    if (BTextControl* field = PathField())
        field->SetEnabled(enabled);
    if (BButton* button = BrowseButton())
        button->SetEnabled(enabled);
}

bool BFileControl::IsEnabled() const {
    BTextControl* field = PathField();
    return field != nullptr && field->IsEnabled();
}

status_t BFileControl::ChoosePath(const char* path) {
    if (!fPanelOpen)
        return B_NOT_ALLOWED;
    if (!HasFlavor(path, fFlavors))
        return B_BAD_TYPE;
    BMessage chosen(B_FILE_CONTROL_CHOSEN);
    chosen.AddString("path", path);
    // The panel's answer arrives as a message, on the window's thread when there is one.
    if (Looper() != nullptr)
        return Looper()->PostMessage(&chosen, this);
    // Without a looper the field is updated before this returns; with one, success means only that
    // the message was posted.
    MessageReceived(&chosen);
    return B_OK;
}

BTextControl* BFileControl::PathField() const {
    return dynamic_cast<BTextControl*>(FindView("file_path"));
}

BButton* BFileControl::BrowseButton() const {
    return dynamic_cast<BButton*>(FindView("select_file"));
}
