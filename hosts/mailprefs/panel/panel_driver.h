// PanelDriver: holds a panel in a headless window and operates it as a person would. Every edit
// goes through the panel's own controls; the messages they send are handled, on the calling
// thread (the window's thread here), before the edit returns.
#pragma once

#include <string>
#include <vector>

#include "platform/interface/window.h"

class BMenu;
class BMenuField;
class BMenuItem;

// "NAME#N", as selectors and stage keys number the views or stages of one name: NAME, and in
// `nth` N (1 without a suffix, 0 when N is too large to be any).
std::string SplitOrdinal(const std::string& key, int* nth);

// The label of a control or menu field; null for other views and unlabelled ones.
const char* LabelOf(const BView* view);
// Whether the view itself is enabled (views that cannot be disabled always are).
bool IsEnabled(const BView* view);
// The view and all its ancestors enabled and shown: what a person can operate.
bool IsOperable(const BView* view);

class PanelDriver {
  public:
    PanelDriver();
    // Deletes the window, and the panel with it.
    ~PanelDriver();
    PanelDriver(const PanelDriver&) = delete;
    PanelDriver& operator=(const PanelDriver&) = delete;

    // Takes the panel and shows it: it joins the window, which attaches it.
    void Show(BView* panel);
    BView* Panel() const { return fPanel; }
    BWindow* Window() const { return fWindow; }

    // Handles the window's messages until none is left; how many were handled.
    int32 Settle();

    // The view that a selector names: a view's name, or the label of a control or menu field
    // (spaces and a final ':' left out); "NAME#N" is the N-th such view in picture order.
    BView* Find(const std::string& selector, std::string* error) const;
    // The selector that names `view` in the picture.
    std::string SelectorOf(const BView* view) const;

    // The edits answer B_OK, or a failure with the reason in `error` (which must not be null).
    // An edit of a control that is disabled, or inside a disabled one, is refused: a person
    // could not make it either.

    // Types `text` into a text field (a file control's path field for a file control), as a
    // person replaces its contents and presses Enter.
    status_t Type(const std::string& selector, const std::string& text, std::string* error);
    // Clicks an item of a menu field whose menu picks one item.
    status_t Choose(const std::string& field, const std::string& item, std::string* error);
    // Clicks an item of a menu field whose items are marked independently.
    status_t Toggle(const std::string& field, const std::string& item, std::string* error);
    // Clicks the items of such a menu whose marks differ, so that exactly `items` are marked.
    status_t SetMarks(const std::string& field, const std::vector<std::string>& items,
                      std::string* error);
    status_t Click(const std::string& selector, std::string* error);
    // Clicks a file control's browse button and picks `path` in the file panel it opens.
    status_t Browse(const std::string& selector, const std::string& path, std::string* error);

    // The panel's settings: a copy of `current` given to the panel's Archive.
    status_t Archive(const BMessage& current, BMessage* archived) const;

    // The panel drawn as text: one line per view, its kind, selector, label, text or shown
    // item, menus with their marks, its frame and what is disabled.
    std::string Picture() const;

  private:
    // The menu field that `selector` names, if its menu picks one item (`pickOne`) or marks
    // items independently (not `pickOne`).
    BMenuField* FindField(const std::string& selector, bool pickOne, std::string* error) const;
    BMenuItem* FindItem(BMenuField* field, const std::string& label, std::string* error) const;
    status_t ClickItem(BMenuField* field, BMenuItem* item, std::string* error);
    status_t ClickItemOf(const std::string& selector, bool pickOne, const std::string& label,
                         std::string* error);
    // Settles after a control was invoked with the result `invoked`; `what` names the edit in
    // the error.
    status_t Settled(status_t invoked, const std::string& what, std::string* error);
    void Collect(BView* view, std::vector<BView*>* views) const;
    void Draw(const BView* view, int depth, bool root, std::string* out) const;

    BWindow* fWindow;
    BView* fPanel = nullptr;
};
