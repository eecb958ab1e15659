/*
 * Joins a view to an invoker, so that a control attached to a window can send its message there
 * without further setup.
 */
#include "platform/interface/control.h"

#include "platform/interface/window.h"

BControl::BControl(BRect frame, const char* name, const char* label, BMessage* message,
                   uint32 resizingMode, uint32 flags)
    : BView(frame, name, resizingMode, flags), BInvoker(message, nullptr),
      fLabel(label ? label : ""), fHasLabel(label != nullptr) {}

BControl::~BControl() = default;

void BControl::AttachedToWindow() {
    // A target set before attaching is kept.
    if (Target() == nullptr && Window() != nullptr)
        SetTarget(Window());
    BView::AttachedToWindow();
}

void BControl::SetLabel(const char* label) {
    fHasLabel = label != nullptr;
    fLabel = label ? label : "";
}

status_t BControl::Invoke(BMessage* message) {
    if (message == nullptr)
        message = Message();
    if (message == nullptr)
        return B_BAD_VALUE;
    // Adding to the stored message instead would pile up another "source" on each invocation.
    BMessage copy(*message);
    copy.AddPointer("source", this);
    return BInvoker::Invoke(&copy);
}
