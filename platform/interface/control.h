// BControl: a view that the user operates, with a label, a value, an enabled state and the
// message it sends when invoked. Its default target is its window.
#pragma once

#include <string>

#include "platform/interface/invoker.h"
#include "platform/interface/view.h"

class BControl : public BView, public BInvoker {
  public:
    BControl(BRect frame, const char* name, const char* label, BMessage* message,
             uint32 resizingMode, uint32 flags);
    ~BControl() override;

    void AttachedToWindow() override;

    virtual void SetLabel(const char* label);
    // Null when the control was given none.
    const char* Label() const { return fHasLabel ? fLabel.c_str() : nullptr; }

    virtual void SetValue(int32 value) { fValue = value; }
    int32 Value() const { return fValue; }

    virtual void SetEnabled(bool enabled) { fEnabled = enabled; }
    bool IsEnabled() const { return fEnabled; }

    // Sends a copy of the message with the pointer "source" (this control) added.
    status_t Invoke(BMessage* message = nullptr) override;

  private:
    std::string fLabel;
    bool fHasLabel;
    int32 fValue = 0;
    bool fEnabled = true;
};
