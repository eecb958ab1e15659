/*
 * Maintains a tree of views in which a parent owns its children, and carries the attachment to a
 * window down that tree. AddChild links the child first and, if the parent is attached, runs
 * AttachTree on it; RemoveChild runs DetachTree before it unlinks. Hooks may edit the tree while
 * it is being walked, so the walks go over a copy of the child list and check each child's parent
 * again. Moving and resizing only change the stored frame.
 */
#include "platform/interface/view.h"

#include <algorithm>
#include <cstring>

#include "platform/interface/window.h"

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BHandler(name), fFrame(frame), fResizingMode(resizingMode), fFlags(flags),
      fFont(*be_plain_font) {}

// A view with a parent leaves through it; an attached view without one, such as a window's top
// view, detaches itself. The subclass part is already destroyed here, so the detach hooks that run
// for this view are BView's own empty ones.
BView::~BView() {
    if (fParent != nullptr)
        fParent->RemoveChild(this);
    else if (fAttached)
        DetachTree();
    while (!fChildren.empty()) {
        BView* child = fChildren.front();
        // Unlinking comes before the delete: the child's destructor then finds no parent and does
        // not reach back into this list.
        RemoveChild(child);
        delete child;
    }
}

status_t BView::Archive(BMessage* into, bool) const {
    if (into == nullptr)
        return B_BAD_VALUE;
    status_t status = into->AddString("class", "BView");
    if (status == B_OK)
        status = into->AddString("_name", Name());
    return status;
}

void BView::MessageReceived(BMessage* message) {
    BHandler::MessageReceived(message);
}

void BView::AttachedToWindow() {}
void BView::AllAttached() {}
void BView::DetachedFromWindow() {}
void BView::AllDetached() {}

void BView::GetPreferredSize(float* width, float* height) {
    if (width != nullptr)
        *width = fFrame.Width();
    if (height != nullptr)
        *height = fFrame.Height();
}

void BView::ResizeToPreferred() {
    float width = 0;
    float height = 0;
    GetPreferredSize(&width, &height);
    ResizeTo(width, height);
}

void BView::AddChild(BView* child, BView* before) {
    if (child == nullptr || child == this || child->fParent != nullptr)
        return;
    // A null `before`, or one that is not a child of this view, is not found, so the insertion
    // point is the end.
    auto at = std::find(fChildren.begin(), fChildren.end(), before);
    fChildren.insert(at, child);
    child->fParent = this;
    if (fAttached) {
        child->AttachTree(fWindow);
        // During an attachment AllAttached comes once the whole tree is attached.
        if (!IsAttaching())
            child->CallAllAttached();
    }
}

// The removed child is not deleted; it belongs to the caller from then on.
bool BView::RemoveChild(BView* child) {
    auto at = std::find(fChildren.begin(), fChildren.end(), child);
    if (child == nullptr || at == fChildren.end())
        return false;
    if (child->fAttached)
        child->DetachTree();
    // The hooks may have changed the list.
    std::erase(fChildren, child);
    child->fParent = nullptr;
    return true;
}

bool BView::RemoveSelf() {
    return fParent != nullptr && fParent->RemoveChild(this);
}

BView* BView::ChildAt(int32 index) const {
    if (index < 0 || index >= CountChildren())
        return nullptr;
    return fChildren[static_cast<size_t>(index)];
}

BView* BView::FindView(const char* name) const {
    if (name == nullptr)
        return nullptr;
    for (BView* child : fChildren) {
        if (strcmp(child->Name(), name) == 0)
            return child;
        if (BView* found = child->FindView(name))
            return found;
    }
    return nullptr;
}

BRect BView::Bounds() const {
    return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BView::MoveTo(BPoint where) {
    fFrame.OffsetTo(where.x, where.y);
}
void BView::MoveTo(float x, float y) {
    fFrame.OffsetTo(x, y);
}
void BView::MoveBy(float dx, float dy) {
    fFrame.OffsetBy(dx, dy);
}

void BView::ResizeTo(float width, float height) {
    // Width is right minus left: a frame with left 10 resized to width 50 gets right 60. The top
    // left corner stays, and children are not resized.
    fFrame.right = fFrame.left + width;
    fFrame.bottom = fFrame.top + height;
}

void BView::ResizeBy(float dw, float dh) {
    ResizeTo(fFrame.Width() + dw, fFrame.Height() + dh);
}

void BView::SetFont(const BFont* font, uint32 mask) {
    if (font == nullptr)
        return;
    if (mask & B_FONT_FAMILY_AND_STYLE)
        fFont.SetFamilyAndStyle(font->Family(), font->Style());
    if (mask & B_FONT_SIZE)
        fFont.SetSize(font->Size());
}

void BView::GetFont(BFont* font) const {
    if (font != nullptr)
        *font = fFont;
}

void BView::AttachTree(BWindow* window) {
    if (fAttached)
        return;
    // The state and the window are set before the hook, so that AttachedToWindow can use Window()
    // and a child it adds is attached at once. fAttaching makes AddChild hold back that child's
    // AllAttached until the outer call sends it.
    fAttached = true;
    fAttaching = true;
    fWindow = window;
    if (window != nullptr)
        window->AddHandler(this);
    AttachedToWindow();
    // AttachedToWindow may add or remove children; a child added meanwhile is attached already.
    std::vector<BView*> children = fChildren;
    for (BView* child : children) {
        if (child->fParent == this)
            child->AttachTree(window);
    }
    fAttaching = false;
}

bool BView::IsAttaching() const {
    // Ancestors count too: a view whose own AttachTree has returned may still sit in a tree that
    // an ancestor is attaching.
    for (const BView* view = this; view != nullptr; view = view->fParent) {
        if (view->fAttaching)
            return true;
    }
    return false;
}

void BView::CallAllAttached() {
    std::vector<BView*> children = fChildren;
    for (BView* child : children) {
        // Skips a child that an earlier hook has moved away or detached.
        if (child->fParent == this && child->fAttached)
            child->CallAllAttached();
    }
    if (fAttached)
        AllAttached();
}

void BView::DetachTree() {
    if (!fAttached)
        return;
    // Both detach hooks run while fWindow is still set, one before the children are detached and
    // one after. The handler is removed and the window forgotten only then.
    DetachedFromWindow();
    std::vector<BView*> children = fChildren;
    for (BView* child : children) {
        if (child->fParent == this)
            child->DetachTree();
    }
    AllDetached();
    if (fWindow != nullptr)
        fWindow->RemoveHandler(this);
    fWindow = nullptr;
    fAttached = false;
}
