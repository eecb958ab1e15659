/*
 * Stores the field's text, with null kept as an empty string, and takes the default divider and
 * the preferred height from the view's font.
 */
#include "platform/interface/text_control.h"

#include <cmath>

BTextControl::BTextControl(BRect frame, const char* name, const char* label, const char* text,
                           BMessage* message, uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags), fText(text ? text : ""),
      fDivider(label != nullptr && *label != '\0' ? StringWidth(label) + 5 : 0) {}

BTextControl::~BTextControl() = default;

void BTextControl::SetText(const char* text) {
    fText = text ? text : "";
}

void BTextControl::GetPreferredSize(float* width, float* height) {
    font_height fh;
    GetFontHeight(&fh);
    if (width != nullptr)
        *width = Frame().Width();
    // The sum is rounded down before the margin: 13.8 gives 13 + 6 = 19.
    if (height != nullptr)
        *height = std::floor(fh.ascent + fh.descent + fh.leading) + 6;
}
