// BWindow: a looper that holds a tree of views under its top view and hands messages to their
// targets on the window's thread. A headless host may leave the thread unstarted and call
// DispatchPending instead: the calling thread is then the window's thread.
#pragma once

#include <string>

#include "platform/app/looper.h"
#include "platform/interface/view.h"

class BWindow : public BLooper {
  public:
    BWindow(BRect frame, const char* title, uint32 type = 0, uint32 flags = 0);
    // Stops the thread, then deletes every view still in the window.
    ~BWindow() override;

    // Adds a view under the top view; the view and its children are attached.
    void AddChild(BView* child, BView* before = nullptr);
    bool RemoveChild(BView* child);
    int32 CountChildren() const { return fTopView->CountChildren(); }
    BView* ChildAt(int32 index) const { return fTopView->ChildAt(index); }
    BView* FindView(const char* name) const { return fTopView->FindView(name); }

    BRect Frame() const { return fFrame; }
    BRect Bounds() const { return BRect(0, 0, fFrame.Width(), fFrame.Height()); }
    const char* Title() const { return fTitle.c_str(); }
    void SetTitle(const char* title) { fTitle = title ? title : ""; }

    void Show() { fShown = true; }
    void Hide() { fShown = false; }
    bool IsHidden() const { return !fShown; }

  private:
    BRect fFrame;
    std::string fTitle;
    bool fShown = false;
    BView* fTopView;
};
