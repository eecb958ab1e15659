// BMenuItem: one item of a menu, with a label, a mark, an enabled state and the message it sends
// when chosen. An item made on a submenu is the submenu's superitem and shows its label.
#pragma once

#include <string>

#include "platform/interface/invoker.h"

class BMenu;

class BMenuItem : public BInvoker {
  public:
    BMenuItem(const char* label, BMessage* message, char shortcut = 0, uint32 modifiers = 0);
    // The item owns the submenu; its label is the submenu's name.
    explicit BMenuItem(BMenu* submenu, BMessage* message = nullptr);
    ~BMenuItem() override;

    virtual void SetLabel(const char* label);
    const char* Label() const { return fLabel.c_str(); }

    virtual void SetEnabled(bool enabled) { fEnabled = enabled; }
    // An item of a disabled menu counts as disabled.
    bool IsEnabled() const;

    // In a radio-mode menu, marking an item unmarks the others; in a menu that takes its label
    // from the marked item, the mark also sets the superitem's label.
    virtual void SetMarked(bool marked);
    bool IsMarked() const { return fMarked; }

    char Shortcut(uint32* modifiers = nullptr) const;
    BMenu* Submenu() const { return fSubmenu; }
    // The menu that holds the item.
    BMenu* Menu() const { return fSuper; }

    // Sends a copy of the message with the pointer "source" (this item) and the int32 "index"
    // (its place in its menu) added, to the target, or to the menu's window when no target is
    // set. Nothing is sent for a disabled item (B_NOT_ALLOWED).
    status_t Invoke(BMessage* message = nullptr) override;

  private:
    friend class BMenu;
    std::string fLabel;
    BMenu* fSubmenu = nullptr;
    BMenu* fSuper = nullptr;
    char fShortcut;
    uint32 fModifiers;
    bool fEnabled = true;
    bool fMarked = false;
};
