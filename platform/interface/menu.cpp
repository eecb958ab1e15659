/*
 * Keeps an ordered list of owned items and the links that tie a menu to the item or field showing
 * it. A change of mark arrives through ItemMarked, which enforces radio mode and then refreshes
 * the superitem's label. A chosen item goes through InvokeItem, which marks it if need be and lets
 * the item send its message. Searches go down into submenus, while the window is found by going
 * up.
 */
#include "platform/interface/menu.h"

#include <algorithm>
#include <cstring>

#include "platform/interface/menu_field.h"
#include "platform/interface/menu_item.h"

BMenu::BMenu(const char* name, menu_layout layout)
    : BView(BRect(0, 0, 0, 0), name, B_FOLLOW_LEFT | B_FOLLOW_TOP, B_WILL_DRAW), fLayout(layout) {}

BMenu::~BMenu() {
    while (!fItems.empty()) {
        BMenuItem* item = fItems.back();
        fItems.pop_back();
        // With fSuper cleared, the item's destructor does not call back into RemoveItem on this
        // menu.
        item->fSuper = nullptr;
        delete item;
    }
    // The superitem deletes its submenu, so the link is cleared here to prevent a second delete
    // when the menu goes first.
    if (fSuperitem != nullptr && fSuperitem->fSubmenu == this)
        fSuperitem->fSubmenu = nullptr;
}

bool BMenu::AddItem(BMenuItem* item) {
    return AddItem(item, CountItems());
}

bool BMenu::AddItem(BMenuItem* item, int32 index) {
    // An item belongs to one menu at a time and must be removed before it is added elsewhere. An
    // index equal to the count appends.
    if (item == nullptr || item->fSuper != nullptr || index < 0 || index > CountItems())
        return false;
    fItems.insert(fItems.begin() + index, item);
    item->fSuper = this;
    // An item marked before it was added now takes effect: in radio mode it unmarks the others.
    if (item->IsMarked())
        ItemMarked(item);
    return true;
}

BMenuItem* BMenu::RemoveItem(int32 index) {
    BMenuItem* item = ItemAt(index);
    if (item != nullptr)
        RemoveItem(item);
    return item;
}

bool BMenu::RemoveItem(BMenuItem* item) {
    auto at = std::find(fItems.begin(), fItems.end(), item);
    if (item == nullptr || at == fItems.end())
        return false;
    fItems.erase(at);
    item->fSuper = nullptr;
    // The removed item keeps its own mark, but the label must stop showing it.
    if (item->IsMarked())
        UpdateSuperitemLabel();
    return true;
}

bool BMenu::RemoveItems(int32 index, int32 count, bool deleteItems) {
    if (index < 0 || count < 0 || index + count > CountItems())
        return false;
    for (int32 i = 0; i < count; i++) {
        // Later items move down after each removal, so the index stays put: index 1, count 2 on A
        // B C D removes B, then C.
        BMenuItem* item = RemoveItem(index);
        if (deleteItems)
            delete item;
    }
    return true;
}

BMenuItem* BMenu::ItemAt(int32 index) const {
    if (index < 0 || index >= CountItems())
        return nullptr;
    return fItems[static_cast<size_t>(index)];
}

int32 BMenu::IndexOf(const BMenuItem* item) const {
    auto at = std::find(fItems.begin(), fItems.end(), item);
    return at == fItems.end() ? -1 : static_cast<int32>(at - fItems.begin());
}

BMenuItem* BMenu::FindItem(const char* label) const {
    if (label == nullptr)
        return nullptr;
    for (BMenuItem* item : fItems) {
        if (strcmp(item->Label(), label) == 0)
            return item;
        if (item->Submenu() != nullptr) {
            if (BMenuItem* found = item->Submenu()->FindItem(label))
                return found;
        }
    }
    return nullptr;
}

BMenuItem* BMenu::FindItem(uint32 command) const {
    for (BMenuItem* item : fItems) {
        // Command() is 0 without a message, so this check keeps a search for 0 from matching an
        // item that has none.
        if (item->Message() != nullptr && item->Command() == command)
            return item;
        if (item->Submenu() != nullptr) {
            if (BMenuItem* found = item->Submenu()->FindItem(command))
                return found;
        }
    }
    return nullptr;
}

BMenuItem* BMenu::FindMarked() const {
    for (BMenuItem* item : fItems) {
        if (item->IsMarked())
            return item;
    }
    return nullptr;
}

int32 BMenu::FindMarkedIndex() const {
    return IndexOf(FindMarked());
}

void BMenu::SetRadioMode(bool on) {
    fRadioMode = on;
    // Taking the label from the marked item requires radio mode, so the two are switched off
    // together.
    if (!on)
        fLabelFromMarked = false;
}

void BMenu::SetLabelFromMarked(bool on) {
    fLabelFromMarked = on;
    if (on)
        fRadioMode = true;
    UpdateSuperitemLabel();
}

status_t BMenu::SetTargetForItems(BHandler* target) {
    for (BMenuItem* item : fItems) {
        // Stops at the first failure, leaving earlier items with the new target. Items inside
        // submenus are not reached.
        status_t status = item->SetTarget(target);
        if (status != B_OK)
            return status;
    }
    return B_OK;
}

BMenu* BMenu::Supermenu() const {
    return fSuperitem != nullptr ? fSuperitem->Menu() : nullptr;
}

BWindow* BMenu::Window() const {
    if (fField != nullptr)
        return fField->Window();
    if (BMenu* super = Supermenu())
        return super->Window();
    return nullptr;
}

status_t BMenu::InvokeItem(int32 index) {
    BMenuItem* item = ItemAt(index);
    if (item == nullptr)
        return B_BAD_INDEX;
    if (!item->IsEnabled())
        return B_NOT_ALLOWED;
    if (fRadioMode)
        item->SetMarked(true);
    return item->Invoke();
}

void BMenu::ItemMarked(BMenuItem* item) {
    if (item->IsMarked() && fRadioMode) {
        // Writes fMarked directly, so the label is updated once at the end and not for each item
        // unmarked.
        for (BMenuItem* other : fItems) {
            if (other != item && other->fMarked)
                other->fMarked = false;
        }
    }
    UpdateSuperitemLabel();
}

void BMenu::UpdateSuperitemLabel() {
    if (!fLabelFromMarked || fSuperitem == nullptr)
        return;
    BMenuItem* marked = FindMarked();
    // Without a marked item the label falls back to the menu's name.
    fSuperitem->SetLabel(marked != nullptr ? marked->Label() : Name());
}

BPopUpMenu::BPopUpMenu(const char* name, bool radioMode, bool labelFromMarked, menu_layout layout)
    : BMenu(name, layout) {
    SetRadioMode(radioMode);
    // Must come second: SetRadioMode(false) would clear it, and a true value here turns radio mode
    // on whatever radioMode says.
    SetLabelFromMarked(labelFromMarked);
}

BPopUpMenu::~BPopUpMenu() = default;
