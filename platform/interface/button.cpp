/*
 * Builds a button on BControl, which does the sending, and derives the preferred size from the
 * label and the font.
 */
#include "platform/interface/button.h"

#include <cmath>

BButton::BButton(BRect frame, const char* name, const char* label, BMessage* message,
                 uint32 resizingMode, uint32 flags)
    : BControl(frame, name, label, message, resizingMode, flags) {}

BButton::~BButton() = default;

void BButton::GetPreferredSize(float* width, float* height) {
    font_height fh;
    GetFontHeight(&fh);
    if (width != nullptr)
        *width = StringWidth(Label()) + 20;
    // Metrics of 10, 3 and 1 give 14 + 10 = 24.
    if (height != nullptr)
        *height = std::floor(fh.ascent + fh.descent + fh.leading) + 10;
}
