// BMenu: a list of items. It owns its items. Headless: the menu never opens; a host chooses an
// item with InvokeItem, as a click on it would.
#pragma once

#include <vector>

#include "platform/interface/view.h"

class BMenuItem;
class BMenuField;

class BMenu : public BView {
  public:
    explicit BMenu(const char* name, menu_layout layout = B_ITEMS_IN_COLUMN);
    ~BMenu() override;

    bool AddItem(BMenuItem* item);
    bool AddItem(BMenuItem* item, int32 index);
    // Removes without deleting.
    BMenuItem* RemoveItem(int32 index);
    bool RemoveItem(BMenuItem* item);
    bool RemoveItems(int32 index, int32 count, bool deleteItems = false);

    BMenuItem* ItemAt(int32 index) const;
    int32 CountItems() const { return static_cast<int32>(fItems.size()); }
    int32 IndexOf(const BMenuItem* item) const;
    BMenuItem* FindItem(const char* label) const;
    BMenuItem* FindItem(uint32 command) const;
    BMenuItem* FindMarked() const;
    // -1 when no item is marked.
    int32 FindMarkedIndex() const;

    // Radio mode: at most one item marked. Taking the label from the marked item also turns
    // radio mode on.
    virtual void SetRadioMode(bool on);
    bool IsRadioMode() const { return fRadioMode; }
    virtual void SetLabelFromMarked(bool on);
    bool IsLabelFromMarked() const { return fLabelFromMarked; }
    menu_layout Layout() const { return fLayout; }

    virtual status_t SetTargetForItems(BHandler* target);

    void SetEnabled(bool enabled) { fEnabled = enabled; }
    bool IsEnabled() const { return fEnabled; }

    // The item that shows this menu (a menu field's button item), null when none.
    BMenuItem* Superitem() const { return fSuperitem; }
    BMenu* Supermenu() const;
    // The window of the view that shows the menu.
    BWindow* Window() const;

    // What a click on the item at `index` does: nothing for a missing or disabled item
    // (B_BAD_INDEX, B_NOT_ALLOWED); in radio mode the item is marked; then the item is invoked.
    status_t InvokeItem(int32 index);

  private:
    friend class BMenuItem;
    friend class BMenuField;
    void ItemMarked(BMenuItem* item);
    void UpdateSuperitemLabel();

    std::vector<BMenuItem*> fItems;
    menu_layout fLayout;
    bool fRadioMode = false;
    bool fLabelFromMarked = false;
    bool fEnabled = true;
    BMenuItem* fSuperitem = nullptr;
    BMenuField* fField = nullptr;
};

class BPopUpMenu : public BMenu {
  public:
    explicit BPopUpMenu(const char* name, bool radioMode = true, bool labelFromMarked = true,
                        menu_layout layout = B_ITEMS_IN_COLUMN);
    ~BPopUpMenu() override;
};
