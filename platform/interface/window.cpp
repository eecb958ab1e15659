#include "platform/interface/window.h"

BWindow::BWindow(BRect frame, const char* title, uint32, uint32)
    : BLooper(title), fFrame(frame), fTitle(title ? title : ""),
      fTopView(new BView(BRect(0, 0, frame.Width(), frame.Height()), "top view", B_FOLLOW_ALL, 0)) {
    fTopView->AttachTree(this);
}

BWindow::~BWindow() {
    // Views' hooks must not run on a thread that outlives them.
    Quit();
    delete fTopView;
}

void BWindow::AddChild(BView* child, BView* before) {
    fTopView->AddChild(child, before);
}

bool BWindow::RemoveChild(BView* child) {
    return fTopView->RemoveChild(child);
}
