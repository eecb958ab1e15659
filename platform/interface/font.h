// BFont: a headless font whose metrics are fixed, so that measured widths and heights are the
// same on every machine. At size 12 every byte of a string is 6 pixels wide; ascent 10,
// descent 3, leading 1. Other sizes scale these figures linearly (docs/interface-kit.md).
#pragma once

#include <string>

#include "platform/support/types.h"

struct font_height {
    float ascent;
    float descent;
    float leading;
};

// Which properties SetFont takes from the font given.
enum : uint32 {
    B_FONT_FAMILY_AND_STYLE = 0x00000001,
    B_FONT_SIZE = 0x00000002,
    B_FONT_ALL = 0x000000FF,
};

class BFont {
  public:
    BFont();
    BFont(const BFont& font) = default;
    BFont& operator=(const BFont& font) = default;

    void SetSize(float size);
    float Size() const { return fSize; }
    void SetFamilyAndStyle(const char* family, const char* style);
    const char* Family() const { return fFamily.c_str(); }
    const char* Style() const { return fStyle.c_str(); }

    float StringWidth(const char* string) const;
    float StringWidth(const char* string, int32 length) const;
    void GetHeight(font_height* height) const;

    bool operator==(const BFont& other) const;
    bool operator!=(const BFont& other) const { return !(*this == other); }

    // The metrics at size 12.
    static constexpr float kByteWidth = 6;
    static constexpr float kAscent = 10;
    static constexpr float kDescent = 3;
    static constexpr float kLeading = 1;
    static constexpr float kDefaultSize = 12;

  private:
    float fSize;
    std::string fFamily;
    std::string fStyle;
};

extern const BFont* be_plain_font;
extern const BFont* be_bold_font;
