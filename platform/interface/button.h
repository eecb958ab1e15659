// BButton: a labelled control that sends its message when clicked (Invoke).
#pragma once

#include "platform/interface/control.h"

class BButton : public BControl {
  public:
    BButton(BRect frame, const char* name, const char* label, BMessage* message,
            uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
            uint32 flags = B_WILL_DRAW | B_NAVIGABLE);
    ~BButton() override;

    // Width: the label's width plus 20; height: the font's line height plus 10.
    void GetPreferredSize(float* width, float* height) override;
};
