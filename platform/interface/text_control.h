// BTextControl: a label and a one-line text field. The label takes the room left of the
// divider. Headless: there is no text view; the host types by SetText and commits by Invoke.
#pragma once

#include <string>

#include "platform/interface/control.h"

class BTextControl : public BControl {
  public:
    BTextControl(BRect frame, const char* name, const char* label, const char* text,
                 BMessage* message, uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
                 uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    ~BTextControl() override;

    virtual void SetText(const char* text);
    const char* Text() const { return fText.c_str(); }

    // The x coordinate, in the control's bounds, where the text field begins. By default the
    // width of the label plus 5, or 0 without a label.
    virtual void SetDivider(float position) { fDivider = position; }
    float Divider() const { return fDivider; }

    // Width: the current one; height: the font's line height plus 6.
    void GetPreferredSize(float* width, float* height) override;

  private:
    std::string fText;
    float fDivider;
};
