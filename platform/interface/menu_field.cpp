/*
 * Wraps a menu in a button item whose label the field displays. The constructor links menu, item
 * and field to one another, which lets the menu find its window through the field.
 */
#include "platform/interface/menu_field.h"

#include <cmath>

BMenuField::BMenuField(BRect frame, const char* name, const char* label, BMenu* menu,
                       uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), fLabel(label ? label : ""),
      fHasLabel(label != nullptr),
      fDivider(label != nullptr && *label != '\0' ? StringWidth(label) + 5 : 0), fMenu(menu),
      fMenuItem(new BMenuItem(menu)) {
    if (menu != nullptr)
        menu->fField = this;
}

BMenuField::~BMenuField() {
    // The button item owns the menu.
    if (fMenu != nullptr)
        fMenu->fField = nullptr;
    // Runs after the back link is cleared, as this also destroys the menu.
    delete fMenuItem;
}

// The divider keeps its old position, even if the new label is wider.
void BMenuField::SetLabel(const char* label) {
    fHasLabel = label != nullptr;
    fLabel = label ? label : "";
}

void BMenuField::SetEnabled(bool enabled) {
    fEnabled = enabled;
    // The menu's items then count as disabled too.
    if (fMenu != nullptr)
        fMenu->SetEnabled(enabled);
}

void BMenuField::GetPreferredSize(float* width, float* height) {
    font_height fh;
    GetFontHeight(&fh);
    if (width != nullptr)
        *width = fDivider + StringWidth(fMenuItem->Label()) + 20;
    if (height != nullptr)
        *height = std::floor(fh.ascent + fh.descent + fh.leading) + 6;
}
