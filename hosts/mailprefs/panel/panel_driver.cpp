/*
 * Operates a configuration panel from code: it puts the panel in a window, finds controls by name
 * or label and invokes them. An operation resolves its selector, checks that the control is of the
 * right kind and can be operated, invokes it, and then lets Settle dispatch the queued messages,
 * so that the panel has reacted before the next step. Show must come first, as without a panel
 * nothing is found. Picture writes names in the form that Find takes, and Archive collects the
 * panel's settings.
 */
#include "hosts/mailprefs/panel/panel_driver.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <strings.h>

#include "mailkit/file_control.h"
#include "platform/interface/button.h"
#include "platform/interface/menu_field.h"
#include "platform/interface/text_control.h"
#include "platform/support/printable_text.h"

namespace {

// Drops the spaces around a label and then one final colon, so that " Server: " and "Server"
// compare equal. A null label gives an empty text.
std::string Trimmed(const char* label) {
    std::string text = label != nullptr ? label : "";
    size_t begin = text.find_first_not_of(' ');
    if (begin == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(' ');
    text = text.substr(begin, end - begin + 1);
    if (!text.empty() && text.back() == ':')
        text.pop_back();
    return text;
}

std::string Number(float value) {
    char text[32];
    snprintf(text, sizeof text, "%g", static_cast<double>(value));
    return text;
}

std::string Quoted(const char* text) {
    return "\"" + PrintableValue(text != nullptr ? text : "", '"') + "\"";
}

std::string Where(const BView* view) {
    BRect frame = view->Frame();
    return "at " + Number(frame.left) + "," + Number(frame.top) + " to " + Number(frame.right) +
           "," + Number(frame.bottom);
}

bool SameLabel(const char* a, const std::string& b) {
    return a != nullptr && strcasecmp(a, b.c_str()) == 0;
}

// B_OK when `control` (a `kind`, null when the view is another kind) can be operated; else
// the refusal, with its reason in `error`.
status_t CheckOperable(const BView* control, const std::string& selector, const char* kind,
                       std::string* error) {
    if (control == nullptr) {
        *error = "\"" + selector + "\" is not a " + kind;
        return B_BAD_TYPE;
    }
    if (!IsOperable(control)) {
        *error = "\"" + selector + "\" is disabled";
        return B_NOT_ALLOWED;
    }
    return B_OK;
}

} // namespace

const char* LabelOf(const BView* view) {
    if (auto control = dynamic_cast<const BControl*>(view))
        return control->Label();
    if (auto field = dynamic_cast<const BMenuField*>(view))
        return field->Label();
    return nullptr;
}

bool IsEnabled(const BView* view) {
    if (auto control = dynamic_cast<const BControl*>(view))
        return control->IsEnabled();
    if (auto field = dynamic_cast<const BMenuField*>(view))
        return field->IsEnabled();
    if (auto file = dynamic_cast<const BFileControl*>(view))
        return file->IsEnabled();
    return true;
}

// Walks up through the parents, so a control inside a disabled or hidden container is refused too.
// A null view would pass, which is why CheckOperable tests for null first.
bool IsOperable(const BView* view) {
    for (; view != nullptr; view = view->Parent()) {
        if (!IsEnabled(view) || view->IsHidden())
            return false;
    }
    return true;
}

// Only digits after the last # are an ordinal: "Rule Sieve#2" gives "Rule Sieve" and 2, while "C#"
// and "a#b" come back whole with 1. "#0" and numbers above INT_MAX give 0, which a count starting
// at 1 never equals, so the search finds nothing.
std::string SplitOrdinal(const std::string& key, int* nth) {
    *nth = 1;
    size_t hash = key.rfind('#');
    if (hash == std::string::npos || hash + 1 >= key.size() ||
        key.find_first_not_of("0123456789", hash + 1) != std::string::npos)
        return key;
    long number = strtol(key.c_str() + hash + 1, nullptr, 10);
    *nth = number <= INT_MAX ? static_cast<int>(number) : 0;
    return key.substr(0, hash);
}

PanelDriver::PanelDriver() : fWindow(new BWindow(BRect(0, 0, 400, 300), "mailprefs")) {}

PanelDriver::~PanelDriver() {
    // Show handed the panel to this window and nothing here deletes it separately, so the settings
    // and module behind the panel must last until now.
    delete fWindow;
}

// A driver takes one panel in its life: a second call does nothing, and the refused panel stays
// with the caller.
void PanelDriver::Show(BView* panel) {
    if (panel == nullptr || fPanel != nullptr)
        return;
    fPanel = panel;
    fWindow->AddChild(panel);
    fWindow->Show();
    Settle();
}

// Returns the number of messages handled over all rounds. An empty round ends the loop; the limit
// of 1000 keeps handlers that post to each other without end from hanging the program, and what is
// left waits for the next call.
int32 PanelDriver::Settle() {
    int32 total = 0;
    // A handler may post again; each round handles what was queued when it began.
    for (int round = 0; round < 1000; round++) {
        int32 handled = fWindow->DispatchPending();
        if (handled == 0)
            break;
        total += handled;
    }
    return total;
}

// A view comes before its children, and siblings keep their order. Find and SelectorOf both count
// along this list, so "name#2" means the same view to each.
void PanelDriver::Collect(BView* view, std::vector<BView*>* views) const {
    views->push_back(view);
    for (int32 i = 0; i < view->CountChildren(); i++)
        Collect(view->ChildAt(i), views);
}

// Names win over labels: the second pass, over trimmed labels, runs only when the first found no
// exact name. The count restarts for each pass, so with one view named "Add" and two others
// labelled "Add", the selector "Add#2" fails among the names and gives the second labelled view.
BView* PanelDriver::Find(const std::string& selector, std::string* error) const {
    int nth;
    const std::string key = SplitOrdinal(selector, &nth);
    std::vector<BView*> views;
    if (fPanel != nullptr)
        Collect(fPanel, &views);
    for (int pass = 0; pass < 2; pass++) {
        int seen = 0;
        for (BView* view : views) {
            bool match = pass == 0 ? key == view->Name()
                                   : LabelOf(view) != nullptr && !key.empty() &&
                                         Trimmed(LabelOf(view)) == Trimmed(key.c_str());
            if (match && ++seen == nth)
                return view;
        }
    }
    if (error != nullptr)
        *error = "the panel has no control \"" + selector + "\"";
    return nullptr;
}

std::string PanelDriver::SelectorOf(const BView* view) const {
    std::vector<BView*> views;
    if (fPanel != nullptr)
        Collect(fPanel, &views);
    int seen = 0;
    for (BView* other : views) {
        if (std::string(other->Name()) == view->Name())
            seen++;
        if (other == view)
            break;
    }
    std::string name = view->Name();
    return seen > 1 ? name + "#" + std::to_string(seen) : name;
}

status_t PanelDriver::Type(const std::string& selector, const std::string& text,
                           std::string* error) {
    BView* view = Find(selector, error);
    if (view == nullptr)
        return B_NAME_NOT_FOUND;
    // The text of a file field sits in its child "file_path". Without such a child the view
    // becomes null, and CheckOperable reports that it is not a text field.
    if (auto file = dynamic_cast<BFileControl*>(view))
        view = file->FindView("file_path");
    auto field = dynamic_cast<BTextControl*>(view);
    if (status_t status = CheckOperable(field, selector, "text field", error); status != B_OK)
        return status;
    field->SetText(text.c_str());
    // A field without a message has nothing to send, but its text is set all the same.
    if (field->Message() != nullptr)
        field->Invoke();
    Settle();
    return B_OK;
}

// `pickOne` must agree with the menu's radio mode, because a click moves the single mark in one
// kind and flips one item's mark in the other. A mismatch names the option to use instead.
BMenuField* PanelDriver::FindField(const std::string& selector, bool pickOne,
                                   std::string* error) const {
    BView* view = Find(selector, error);
    if (view == nullptr)
        return nullptr;
    auto field = dynamic_cast<BMenuField*>(view);
    if (field == nullptr || field->Menu() == nullptr) {
        *error = "\"" + selector + "\" is not a menu field";
        return nullptr;
    }
    if (field->Menu()->IsRadioMode() != pickOne) {
        *error = pickOne ? "the items of \"" + selector +
                               "\" are marked one by one: use --toggle or --marks"
                         : "\"" + selector + "\" picks one item: use --choose";
        return nullptr;
    }
    return field;
}

// An exact match anywhere in the menu beats one that differs only in case, so "inbox" and "Inbox"
// can both be picked from one menu.
BMenuItem* PanelDriver::FindItem(BMenuField* field, const std::string& label,
                                 std::string* error) const {
    BMenu* menu = field->Menu();
    for (int32 i = 0; i < menu->CountItems(); i++) {
        if (label == menu->ItemAt(i)->Label())
            return menu->ItemAt(i);
    }
    for (int32 i = 0; i < menu->CountItems(); i++) {
        if (SameLabel(menu->ItemAt(i)->Label(), label))
            return menu->ItemAt(i);
    }
    std::string known;
    for (int32 i = 0; i < menu->CountItems(); i++)
        known += std::string(known.empty() ? "" : ", ") + Quoted(menu->ItemAt(i)->Label());
    *error = "the menu of \"" + SelectorOf(field) + "\" has no item \"" + label + "\"" +
             (known.empty() ? std::string(" (it is empty)") : " (items: " + known + ")");
    return nullptr;
}

status_t PanelDriver::ClickItem(BMenuField* field, BMenuItem* item, std::string* error) {
    if (!IsOperable(field) || !item->IsEnabled()) {
        *error =
            "\"" + std::string(item->Label()) + "\" of \"" + SelectorOf(field) + "\" is disabled";
        return B_NOT_ALLOWED;
    }
    BMenu* menu = field->Menu();
    // The text that names the item is built before Settled runs the handlers, so it does not
    // depend on the item outliving them.
    return Settled(menu->InvokeItem(menu->IndexOf(item)),
                   "choosing \"" + std::string(item->Label()) + "\"", error);
}

// The invocation is the caller's first argument, so it has already happened here. Its messages are
// dispatched even when it reported a failure.
status_t PanelDriver::Settled(status_t invoked, const std::string& what, std::string* error) {
    Settle();
    // B_BAD_VALUE: the control has no message to send, and a click on it is still a click
    // (an item still takes its mark).
    if (invoked != B_OK && invoked != B_BAD_VALUE) {
        *error = what + " failed: " + status_text(invoked);
        return invoked;
    }
    return B_OK;
}

status_t PanelDriver::ClickItemOf(const std::string& selector, bool pickOne,
                                  const std::string& label, std::string* error) {
    BMenuField* field = FindField(selector, pickOne, error);
    if (field == nullptr)
        return B_BAD_VALUE;
    BMenuItem* item = FindItem(field, label, error);
    return item != nullptr ? ClickItem(field, item, error) : B_NAME_NOT_FOUND;
}

status_t PanelDriver::Choose(const std::string& selector, const std::string& label,
                             std::string* error) {
    return ClickItemOf(selector, true, label, error);
}

status_t PanelDriver::Toggle(const std::string& selector, const std::string& label,
                             std::string* error) {
    return ClickItemOf(selector, false, label, error);
}

// Clicks only the items whose mark differs from the wish: with A and B marked and B and C wanted,
// it clicks A and C. An empty list unmarks everything.
status_t PanelDriver::SetMarks(const std::string& selector, const std::vector<std::string>& labels,
                               std::string* error) {
    BMenuField* field = FindField(selector, false, error);
    if (field == nullptr)
        return B_BAD_VALUE;
    BMenu* menu = field->Menu();
    std::vector<BMenuItem*> wanted;
    // All labels are resolved before the first click, so an unknown one leaves the panel as it
    // was. A repeated label changes nothing.
    for (const std::string& label : labels) {
        BMenuItem* item = FindItem(field, label, error);
        if (item == nullptr)
            return B_NAME_NOT_FOUND;
        wanted.push_back(item);
    }
    for (int32 i = 0; i < menu->CountItems(); i++) {
        BMenuItem* item = menu->ItemAt(i);
        bool want = std::find(wanted.begin(), wanted.end(), item) != wanted.end();
        if (item->IsMarked() == want)
            continue;
        status_t status = ClickItem(field, item, error);
        if (status != B_OK)
            return status;
        // The panel's handlers have run by now and may have changed the mark back. Clicks made
        // before a failure stay made.
        if (item->IsMarked() != want) {
            *error = "the panel did not " + std::string(want ? "mark" : "unmark") + " \"" +
                     item->Label() + "\" of \"" + selector + "\"";
            return B_ERROR;
        }
    }
    return B_OK;
}

status_t PanelDriver::Click(const std::string& selector, std::string* error) {
    BView* view = Find(selector, error);
    if (view == nullptr)
        return B_NAME_NOT_FOUND;
    auto button = dynamic_cast<BButton*>(view);
    if (status_t status = CheckOperable(button, selector, "button", error); status != B_OK)
        return status;
    return Settled(button->Invoke(), "clicking \"" + selector + "\"", error);
}

status_t PanelDriver::Browse(const std::string& selector, const std::string& path,
                             std::string* error) {
    BView* view = Find(selector, error);
    if (view == nullptr)
        return B_NAME_NOT_FOUND;
    // The selector may also name a part directly inside the file field, such as its text; the
    // parent is then tried.
    if (dynamic_cast<BFileControl*>(view) == nullptr && view->Parent() != nullptr)
        view = view->Parent();
    auto file = dynamic_cast<BFileControl*>(view);
    BView* button = file != nullptr ? file->FindView("select_file") : nullptr;
    if (button == nullptr) {
        *error = "\"" + selector + "\" is not a file field with a browse button";
        return B_BAD_TYPE;
    }
    // Going through Click gives the browse button the same checks and dispatching as other
    // buttons. SelectorOf adds the ordinal when several file fields each have a "select_file", so
    // that Click finds this one.
    status_t status = Click(SelectorOf(button), error);
    if (status != B_OK)
        return status;
    if (!file->IsFilePanelOpen()) {
        *error = "the browse button of \"" + selector + "\" opened no file panel";
        return B_ERROR;
    }
    status = file->ChoosePath(path.c_str());
    Settle();
    // Masking out B_DIRECTORY_NODE leaves zero when the field takes nothing besides folders, which
    // decides between the two reasons.
    if (status == B_BAD_TYPE) {
        *error = "the file panel of \"" + selector + "\" cannot pick \"" + path + "\": " +
                 ((file->Flavors() & ~B_DIRECTORY_NODE) == 0 ? "it offers existing folders only"
                                                             : "no such entry");
    } else if (status != B_OK) {
        *error = "the file panel of \"" + selector + "\" failed: " + status_text(status);
    }
    return status;
}

// The panel archives over a copy of the current settings, not into an empty message. The copy is
// made even when B_NO_INIT is returned for want of a panel.
status_t PanelDriver::Archive(const BMessage& current, BMessage* archived) const {
    *archived = current;
    if (fPanel == nullptr)
        return B_NO_INIT;
    return fPanel->Archive(archived, true);
}

std::string PanelDriver::Picture() const {
    std::string out;
    if (fPanel != nullptr)
        Draw(fPanel, 0, true, &out);
    return out;
}

void PanelDriver::Draw(const BView* view, int depth, bool root, std::string* out) const {
    std::string line(static_cast<size_t>(depth) * 2, ' ');
    if (root)
        line += "panel: ";
    const char* label = LabelOf(view);
    auto menuField = dynamic_cast<const BMenuField*>(view);
    if (auto file = dynamic_cast<const BFileControl*>(view)) {
        line += "file field " + SelectorOf(view) + "  text " + Quoted(file->Text());
    } else if (auto text = dynamic_cast<const BTextControl*>(view)) {
        line += "text field " + SelectorOf(view);
        if (label != nullptr)
            line += "  label " + Quoted(label);
        line += "  text " + Quoted(text->Text());
    } else if (dynamic_cast<const BButton*>(view) != nullptr) {
        line += "button " + SelectorOf(view) + "  label " + Quoted(label);
    } else if (menuField != nullptr) {
        line += "menu field " + SelectorOf(view);
        if (label != nullptr)
            line += "  label " + Quoted(label);
        line += "  shows " + Quoted(menuField->MenuItem()->Label());
    } else {
        line += "view " + SelectorOf(view);
    }
    line += "  " + Where(view);
    if (auto text = dynamic_cast<const BTextControl*>(view); text != nullptr && label != nullptr)
        line += "  divider " + Number(text->Divider());
    if (menuField != nullptr)
        line += "  divider " + Number(menuField->Divider());
    if (root) {
        float width = 0;
        float height = 0;
        // GetPreferredSize is not const, hence the cast in a method that otherwise only reads.
        const_cast<BView*>(view)->GetPreferredSize(&width, &height);
        line += "  preferred " + Number(width) + "x" + Number(height);
    }
    // Only the view's own state is shown: a control in a disabled container gets no mark here,
    // although IsOperable refuses it.
    if (!IsEnabled(view))
        line += "  [disabled]";
    *out += line + "\n";

    if (menuField != nullptr && menuField->Menu() != nullptr) {
        BMenu* menu = menuField->Menu();
        std::string indent(static_cast<size_t>(depth + 1) * 2, ' ');
        *out += indent + "menu " + Quoted(menu->Name()) +
                (menu->IsRadioMode() ? " (choose one)" : " (toggle each)") +
                (menu->CountItems() == 0 ? ", no items" : "") + "\n";
        for (int32 i = 0; i < menu->CountItems(); i++) {
            BMenuItem* item = menu->ItemAt(i);
            // Round marks belong to menus that --choose works on, square ones to those for
            // --toggle and --marks.
            std::string mark = menu->IsRadioMode() ? (item->IsMarked() ? "(*)" : "( )")
                                                   : (item->IsMarked() ? "[x]" : "[ ]");
            *out += indent + "  " + mark + " " + PrintableText(item->Label()) +
                    (item->IsEnabled() ? "" : "  [disabled]") + "\n";
        }
    }
    for (int32 i = 0; i < view->CountChildren(); i++)
        Draw(view->ChildAt(i), depth + 1, false, out);
}
