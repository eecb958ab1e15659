// BMenuField: a label and a pop-up button that opens a menu. The button is MenuItem(), the
// menu's superitem: its label is what the field shows (the marked item's label for a menu that
// takes its label from the marked item). The field owns the menu.
#pragma once

#include <string>

#include "platform/interface/menu.h"
#include "platform/interface/menu_item.h"

class BMenuField : public BView {
  public:
    BMenuField(BRect frame, const char* name, const char* label, BMenu* menu,
               uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
               uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    ~BMenuField() override;

    BMenu* Menu() const { return fMenu; }
    BMenuItem* MenuItem() const { return fMenuItem; }

    void SetLabel(const char* label);
    // Null when the field was given none.
    const char* Label() const { return fHasLabel ? fLabel.c_str() : nullptr; }

    // The x coordinate where the button begins. By default the width of the label plus 5, or 0
    // without a label.
    void SetDivider(float position) { fDivider = position; }
    float Divider() const { return fDivider; }

    void SetEnabled(bool enabled);
    bool IsEnabled() const { return fEnabled; }

    // Width: the divider, the width of the button's label, and 20 for the button's edges and
    // arrow. Height: the font's line height plus 6.
    void GetPreferredSize(float* width, float* height) override;

  private:
    std::string fLabel;
    bool fHasLabel;
    float fDivider;
    bool fEnabled = true;
    BMenu* fMenu;
    BMenuItem* fMenuItem;
};
