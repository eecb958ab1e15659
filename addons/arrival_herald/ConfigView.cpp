/*
 * Edits the int32 bit mask "notification_method" through a pop-up menu whose marks hold the whole
 * state. SetTo turns bits into marks, a chosen item comes back as a 'nomt' message that flips its
 * mark, and Archive turns the marks back into bits. Whatever changes a mark must call
 * UpdateNotifyText afterwards, since the button's label does not follow the marks by itself.
 */
#include "addons/arrival_herald/ConfigView.h"

#include "mailkit/mail_filter.h"
#include "platform/support/bstring.h"

namespace {

constexpr uint32 kToggleMethod = 'nomt';

// In menu order: the item at index i stands for bit 1 << i.
constexpr const char* kMethodLabels[] = {
    "Beep", "Alert", "Keyboard LEDs", "Central Alert", "Central Beep", "Log Window",
};

} // namespace

ConfigView::ConfigView()
    : BView(BRect(0, 0, 10, 10), "notifier_config", B_FOLLOW_LEFT | B_FOLLOW_TOP, 0) {
    SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));

    font_height fh;
    GetFontHeight(&fh);
    int32 lineHeight = static_cast<int32>(fh.ascent + fh.descent + fh.leading);
    BRect frame(5, 2, 250, lineHeight + 8);

    // Radio mode and label-from-marked are both off, so several items can be marked at once and
    // UpdateNotifyText sets the label.
    BPopUpMenu* menu = new BPopUpMenu(B_EMPTY_STRING, false, false, B_ITEMS_IN_COLUMN);
    for (const char* label : kMethodLabels)
        menu->AddItem(new BMenuItem(label, new BMessage(kToggleMethod)));

    BMenuField* field = new BMenuField(frame, "notify", "Method:", menu,
                                       B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW | B_NAVIGABLE);
    field->ResizeToPreferred();
    field->SetDivider(field->StringWidth("Method:") + 6);

    AddChild(field);
    // Must follow AddChild: GetPreferredSize takes the height from the first child.
    ResizeToPreferred();
}

ConfigView::~ConfigView() = default;

status_t ConfigView::Archive(BMessage* into, bool) const {
    if (into == nullptr)
        return B_BAD_VALUE;
    int32 bits = 0;
    if (BMenuField* field = NotifyField()) {
        BMenu* menu = field->Menu();
        // With Beep and Keyboard LEDs marked, items 0 and 2 give 1 | 4 = 5.
        for (int32 i = menu->CountItems() - 1; i >= 0; i--) {
            if (menu->ItemAt(i)->IsMarked())
                bits |= 1 << i;
        }
    }
    // ReplaceInt32 fails when the name is absent; trying it first keeps a second Archive into the
    // same message from adding a second value.
    if (into->ReplaceInt32("notification_method", bits) != B_OK &&
        into->AddInt32("notification_method", bits) != B_OK) {
        // A value of another type under the key: the setting is an int32, so it goes.
        into->RemoveName("notification_method");
        into->AddInt32("notification_method", bits);
    }
    return B_OK;
}

void ConfigView::MessageReceived(BMessage* message) {
    if (message->what != kToggleMethod) {
        BView::MessageReceived(message);
        return;
    }
    message->PrintToStream();
    void* source;
    if (message->FindPointer("source", &source) != B_OK)
        return;
    BMenuField* field = NotifyField();
    BMenuItem* item = static_cast<BMenuItem*>(source);
    // Only an item of the method menu is toggled: the pointer is not followed otherwise.
    if (field == nullptr || field->Menu()->IndexOf(item) < 0)
        return;
    item->SetMarked(!item->IsMarked());
    UpdateNotifyText();
}

// Not done in the constructor, because a view can be a message target only once its window gives
// it a looper.
void ConfigView::AttachedToWindow() {
    if (BMenuField* field = NotifyField())
        field->Menu()->SetTargetForItems(this);
}

void ConfigView::GetPreferredSize(float* width, float* height) {
    if (width != nullptr)
        *width = 258;
    if (height != nullptr) {
        BView* first = ChildAt(0);
        *height = (first != nullptr ? first->Bounds().Height() : 0) + 8;
    }
}

void ConfigView::SetTo(BMessage* settings) {
    int32 bits = settings != nullptr ? settings->FindInt32("notification_method", 0) : 0;
    // A negative value counts as 1, Beep alone; -1 has all bits set and would otherwise mark all
    // six items.
    if (bits < 0)
        bits = 1;
    BMenuField* field = NotifyField();
    if (field == nullptr)
        return;
    BMenu* menu = field->Menu();
    // Bits beyond the last item are dropped: 69 (64 + 5) marks items 0 and 2, and a later Archive
    // writes 5.
    for (int32 i = menu->CountItems() - 1; i >= 0; i--)
        menu->ItemAt(i)->SetMarked(((bits >> i) & 1) != 0);
    UpdateNotifyText();
}

void ConfigView::UpdateNotifyText() {
    BMenuField* field = NotifyField();
    if (field == nullptr)
        return;
    BMenu* menu = field->Menu();
    BString text;
    // Walking backwards while prepending yields menu order: "Log Window" first, then "Beep + Log
    // Window".
    for (int32 i = menu->CountItems() - 1; i >= 0; i--) {
        BMenuItem* item = menu->ItemAt(i);
        if (!item->IsMarked())
            continue;
        if (!text.IsEmpty())
            text.Prepend(" + ");
        text.Prepend(item->Label());
    }
    if (text.IsEmpty())
        text = "none";
    field->MenuItem()->SetLabel(text.String());
}

BMenuField* ConfigView::NotifyField() const {
    return dynamic_cast<BMenuField*>(FindView("notify"));
}

QUILL_ADDON_EXPORT BView* instantiate_config_panel(BMessage* settings, BMessage*) {
    ConfigView* view = new ConfigView();
    view->SetTo(settings);
    return view;
}
