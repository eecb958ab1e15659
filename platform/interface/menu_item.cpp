/*
 * Ties an item's state to the menu holding it: marks are reported to that menu, and enabling
 * depends on it. Invoke sends a copy of the message to the item's own target or else to the window
 * found through the menu.
 */
#include "platform/interface/menu_item.h"

#include "platform/interface/menu.h"
#include "platform/interface/window.h"

BMenuItem::BMenuItem(const char* label, BMessage* message, char shortcut, uint32 modifiers)
    : BInvoker(message, nullptr), fLabel(label ? label : ""), fShortcut(shortcut),
      fModifiers(modifiers) {}

BMenuItem::BMenuItem(BMenu* submenu, BMessage* message)
    : BInvoker(message, nullptr), fSubmenu(submenu), fShortcut(0), fModifiers(0) {
    if (submenu != nullptr) {
        submenu->fSuperitem = this;
        // A mark made before the submenu was wrapped is picked up here.
        BMenuItem* marked = submenu->IsLabelFromMarked() ? submenu->FindMarked() : nullptr;
        fLabel = marked != nullptr ? marked->Label() : submenu->Name();
    }
}

BMenuItem::~BMenuItem() {
    // Leaving the menu first keeps it from holding a pointer to a deleted item.
    if (fSuper != nullptr)
        fSuper->RemoveItem(this);
    delete fSubmenu;
}

void BMenuItem::SetLabel(const char* label) {
    fLabel = label ? label : "";
}

bool BMenuItem::IsEnabled() const {
    return fEnabled && (fSuper == nullptr || fSuper->IsEnabled());
}

void BMenuItem::SetMarked(bool marked) {
    fMarked = marked;
    // Unmarking is reported as well, so a label taken from this item is refreshed.
    if (fSuper != nullptr)
        fSuper->ItemMarked(this);
}

char BMenuItem::Shortcut(uint32* modifiers) const {
    if (modifiers != nullptr)
        *modifiers = fModifiers;
    return fShortcut;
}

status_t BMenuItem::Invoke(BMessage* message) {
    if (!IsEnabled())
        return B_NOT_ALLOWED;
    if (message == nullptr)
        message = Message();
    if (message == nullptr)
        return B_BAD_VALUE;
    BMessage copy(*message);
    copy.AddPointer("source", this);
    // The index is looked up at sending time, and is -1 for an item in no menu.
    copy.AddInt32("index", fSuper != nullptr ? fSuper->IndexOf(this) : -1);
    if (Target() != nullptr)
        return BInvoker::Invoke(&copy);
    BWindow* window = fSuper != nullptr ? fSuper->Window() : nullptr;
    if (window == nullptr)
        return B_NO_INIT;
    return window->PostMessage(&copy, window);
}
