// BView: a rectangle of a window's interface, with a name, children and a parent. Headless:
// nothing is drawn; the geometry, the tree, the attachment to a window and the message hooks
// behave as a host expects.
#pragma once

#include <string>
#include <vector>

#include "platform/app/handler.h"
#include "platform/interface/font.h"
#include "platform/interface/interface_defs.h"
#include "platform/interface/rect.h"

class BWindow;

class BView : public BHandler {
  public:
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    // Deletes the children. A view still in a tree is first taken out of it.
    ~BView() override;

    BView(const BView&) = delete;
    BView& operator=(const BView&) = delete;

    // Writes the class name and the view's name; subclasses that store settings instead
    // override it.
    virtual status_t Archive(BMessage* into, bool deep = true) const;
    void MessageReceived(BMessage* message) override;

    // Called for a view and then for each of its children, recursively, when the view joins a
    // window; AllAttached follows once the whole tree is attached (children first).
    virtual void AttachedToWindow();
    virtual void AllAttached();
    virtual void DetachedFromWindow();
    virtual void AllDetached();

    virtual void GetPreferredSize(float* width, float* height);
    virtual void ResizeToPreferred();

    // The tree. A child belongs to one parent at a time; AddChild of a view that has a parent
    // does nothing.
    void AddChild(BView* child, BView* before = nullptr);
    bool RemoveChild(BView* child);
    bool RemoveSelf();
    int32 CountChildren() const { return static_cast<int32>(fChildren.size()); }
    BView* ChildAt(int32 index) const;
    BView* Parent() const { return fParent; }
    // The first view of that name among the descendants, depth first; null when none.
    BView* FindView(const char* name) const;
    BWindow* Window() const { return fWindow; }

    // Geometry: the frame in the parent's coordinates, the bounds in the view's own.
    BRect Frame() const { return fFrame; }
    BRect Bounds() const;
    void MoveTo(BPoint where);
    void MoveTo(float x, float y);
    void MoveBy(float dx, float dy);
    void ResizeTo(float width, float height);
    void ResizeBy(float dw, float dh);

    uint32 ResizingMode() const { return fResizingMode; }
    void SetResizingMode(uint32 mode) { fResizingMode = mode; }
    uint32 Flags() const { return fFlags; }
    void SetFlags(uint32 flags) { fFlags = flags; }

    void SetViewColor(rgb_color color) { fViewColor = color; }
    void SetViewColor(uint8 r, uint8 g, uint8 b, uint8 a = 255) { fViewColor = {r, g, b, a}; }
    rgb_color ViewColor() const { return fViewColor; }

    void SetFont(const BFont* font, uint32 mask = B_FONT_ALL);
    void GetFont(BFont* font) const;
    float StringWidth(const char* string) const { return fFont.StringWidth(string); }
    void GetFontHeight(font_height* height) const { fFont.GetHeight(height); }

    void Hide() { fHidden = true; }
    void Show() { fHidden = false; }
    bool IsHidden() const { return fHidden; }

  private:
    friend class BWindow;
    void AttachTree(BWindow* window);
    void CallAllAttached();
    void DetachTree();
    bool IsAttaching() const;

    BRect fFrame;
    uint32 fResizingMode;
    uint32 fFlags;
    rgb_color fViewColor{255, 255, 255, 255};
    BFont fFont;
    bool fHidden = false;
    bool fAttached = false;
    bool fAttaching = false;
    BView* fParent = nullptr;
    BWindow* fWindow = nullptr;
    std::vector<BView*> fChildren;
};
