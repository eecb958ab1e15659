/*
 * Computes text sizes by arithmetic alone, scaling the size 12 metrics by the font's size, and
 * holds the shared plain and bold fonts that the two global pointers refer to.
 */
#include "platform/interface/font.h"

#include <cstring>

namespace {

BFont MakeBold() {
    BFont font;
    font.SetFamilyAndStyle("Quill Sans", "Bold");
    return font;
}

const BFont kPlainFont;
const BFont kBoldFont = MakeBold();

} // namespace

const BFont* be_plain_font = &kPlainFont;
const BFont* be_bold_font = &kBoldFont;

BFont::BFont() : fSize(kDefaultSize), fFamily("Quill Sans"), fStyle("Regular") {}

void BFont::SetSize(float size) {
    // Zero and negative sizes are ignored, so the scale stays positive.
    if (size > 0)
        fSize = size;
}

void BFont::SetFamilyAndStyle(const char* family, const char* style) {
    if (family != nullptr)
        fFamily = family;
    if (style != nullptr)
        fStyle = style;
}

float BFont::StringWidth(const char* string) const {
    return string == nullptr ? 0 : StringWidth(string, static_cast<int32>(strlen(string)));
}

// The characters are never looked at: 5 bytes at size 24 give 5 * 6 * 24 / 12 = 60, and a two-byte
// UTF-8 character counts twice.
float BFont::StringWidth(const char*, int32 length) const {
    if (length <= 0)
        return 0;
    return length * kByteWidth * fSize / kDefaultSize;
}

void BFont::GetHeight(font_height* height) const {
    if (height == nullptr)
        return;
    float scale = fSize / kDefaultSize;
    height->ascent = kAscent * scale;
    height->descent = kDescent * scale;
    height->leading = kLeading * scale;
}

bool BFont::operator==(const BFont& other) const {
    return fSize == other.fSize && fFamily == other.fFamily && fStyle == other.fStyle;
}
