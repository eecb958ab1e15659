/*
 * Turns the driver's panel into HTML and CSS, and turns what the page's form posts back into edits
 * of that panel. DrawPanel walks the view tree, giving each usable button and menu item an encoded
 * PanelAction as its "do" value and each text field a name from TextInputName; PanelForm wraps the
 * result in the form. On the way back, DecodeAction and ApplyPanelAction carry out the pressed
 * button, and ApplyPostedTexts types in the texts that differ. Both directions name views by the
 * driver's selectors, so encoder and decoder, and the field names, must change together.
 */
#include "hosts/mailprefs/panel_page.h"

#include <cstdio>
#include <vector>

#include "hosts/mailprefs/html_text.h"
#include "mailkit/file_control.h"
#include "platform/interface/button.h"
#include "platform/interface/menu_field.h"
#include "platform/interface/text_control.h"

namespace {

// %g drops trailing zeros: 12 becomes "12px" and 12.5 becomes "12.5px".
std::string Px(float value) {
    char text[32];
    snprintf(text, sizeof text, "%gpx", static_cast<double>(value));
    return text;
}

// Draws one view and its shown children; ids number the elements of one drawing.
class PanelPainter {
  public:
    // Keeps a reference, so the driver must outlive the painter.
    explicit PanelPainter(const PanelDriver& driver) : fDriver(driver) {}

    // Appends a box for the view, its own control if it is a known kind, then its children inside
    // the same box. A hidden view returns before taking an id, and its whole subtree is left out.
    void Draw(const BView* view, PanelDrawing* out) {
        if (view->IsHidden())
            return;
        const std::string id = "v" + std::to_string(fNext++);
        const BRect frame = view->Frame();
        // A BRect's right and bottom edges are inclusive, so its Width() is one less than the
        // pixels it covers: a frame from 0 to 99 has the width 99 and needs 100px. Frame() is in
        // the parent's coordinates, which suits the nested boxes.
        out->css += "#" + id + "{left:" + Px(frame.left) + ";top:" + Px(frame.top) +
                    ";width:" + Px(frame.Width() + 1) + ";height:" + Px(frame.Height() + 1) + "}\n";
        // Takes the ancestors into account, so a control inside a disabled view is drawn disabled
        // too.
        const bool operable = IsOperable(view);
        const std::string selector = fDriver.SelectorOf(view);
        out->html += "<div class=\"view" + std::string(operable ? "" : " disabled") + "\" id=\"" +
                     id + "\" data-selector=\"" + HtmlEscape(selector) + "\">";
        if (auto text = dynamic_cast<const BTextControl*>(view))
            DrawText(text, id, selector, operable, out);
        else if (auto field = dynamic_cast<const BMenuField*>(view))
            DrawMenu(field, id, selector, operable, out);
        else if (auto button = dynamic_cast<const BButton*>(view))
            DrawButton(button, selector, operable, out);
        for (int32 i = 0; i < view->CountChildren(); i++)
            Draw(view->ChildAt(i), out);
        out->html += "</div>\n";
    }

  private:
    // A label left of the divider; `part` starts at the divider.
    void Split(const std::string& id, const char* label, float divider, float width,
               PanelDrawing* out) {
        // With a divider of 80 in a width of 200, the label gets 80px and the part starts at 80
        // and is 120px wide. The rule is written even without a label, because the part still
        // needs its place. The label's "for" is the id plus "i", which the callers must give their
        // input or button.
        out->css += "#" + id + ">.label{width:" + Px(divider) + "}\n#" + id +
                    ">.part{left:" + Px(divider) + ";width:" + Px(width - divider) + "}\n";
        if (label != nullptr)
            out->html +=
                "<label class=\"label\" for=\"" + id + "i\">" + HtmlEscape(label) + "</label>";
    }

    void DrawText(const BTextControl* text, const std::string& id, const std::string& selector,
                  bool operable, PanelDrawing* out) {
        Split(id, text->Label(), text->Divider(), text->Frame().Width() + 1, out);
        // Browsers do not post disabled inputs, so ApplyPostedTexts finds no value for such a
        // field and leaves it alone.
        out->html += "<input class=\"part\" type=\"text\" id=\"" + id + "i\" name=\"" +
                     HtmlEscape(TextInputName(selector)) + "\" value=\"" +
                     HtmlEscape(text->Text()) + "\"" + (operable ? "" : " disabled") + ">";
    }

    void DrawMenu(const BMenuField* field, const std::string& id, const std::string& selector,
                  bool operable, PanelDrawing* out) {
        Split(id, field->Label(), field->Divider(), field->Frame().Width() + 1, out);
        const std::string shown = HtmlEscape(field->MenuItem()->Label());
        BMenu* menu = field->Menu();
        if (!operable || menu == nullptr) {
            // Drawn without its items, so there is nothing in it to press or post.
            out->html += "<button type=\"button\" class=\"part menubutton\" id=\"" + id +
                         "i\" disabled>" + shown + "</button>";
            return;
        }
        // Radio mode decides both the marks shown and the action posted: the driver's Choose is
        // for menus that pick one item, its Toggle for menus whose items are marked independently.
        const bool pickOne = menu->IsRadioMode();
        out->html += "<details class=\"part menu\"><summary class=\"menubutton\" id=\"" + id +
                     "i\">" + shown + "</summary><div class=\"items\" role=\"menu\">";
        for (int32 i = 0; i < menu->CountItems(); i++) {
            BMenuItem* item = menu->ItemAt(i);
            const char* mark = item->IsMarked() ? (pickOne ? "\u25CF" : "\u2611")
                                                : (pickOne ? "\u25CB" : "\u2610");
            PanelAction action{pickOne ? "choose" : "toggle", selector, item->Label()};
            out->html += std::string("<button type=\"submit\" name=\"do\" role=\"") +
                         (pickOne ? "menuitemradio" : "menuitemcheckbox") + "\" aria-checked=\"" +
                         (item->IsMarked() ? "true" : "false") + "\" value=\"" +
                         HtmlEscape(EncodeAction(action)) + "\"" +
                         (item->IsEnabled() ? "" : " disabled") +
                         "><span class=\"mark\" aria-hidden=\"true\">" + mark + "</span> " +
                         HtmlEscape(item->Label()) + "</button>";
        }
        out->html += "</div></details>";
    }

    void DrawButton(const BButton* button, const std::string& selector, bool operable,
                    PanelDrawing* out) {
        // A file field's browse button opens the folder dialog, which clicks it once a
        // folder is chosen.
        const BView* parent = button->Parent();
        PanelAction action{"click", selector, ""};
        // The action then names the file control instead of the button, since that is the selector
        // the driver's Browse expects.
        if (parent != nullptr && dynamic_cast<const BFileControl*>(parent) != nullptr &&
            std::string(button->Name()) == "select_file")
            action = {"browse", fDriver.SelectorOf(parent), ""};
        out->html += "<button type=\"submit\" class=\"fill\" name=\"do\" value=\"" +
                     HtmlEscape(EncodeAction(action)) + "\"" + (operable ? "" : " disabled") + ">" +
                     HtmlEscape(button->Label() != nullptr ? button->Label() : "") + "</button>";
    }

    const PanelDriver& fDriver;
    int fNext = 0;
};

// Gathers fields in tree order, including hidden and disabled ones; ApplyPostedTexts filters those
// out when it reaches them.
void CollectTextFields(BView* view, std::vector<BTextControl*>* fields) {
    if (auto text = dynamic_cast<BTextControl*>(view))
        fields->push_back(text);
    for (int32 i = 0; i < view->CountChildren(); i++)
        CollectTextFields(view->ChildAt(i), fields);
}

} // namespace

PanelDrawing DrawPanel(const PanelDriver& driver) {
    PanelDrawing drawing;
    if (driver.Panel() != nullptr)
        PanelPainter(driver).Draw(driver.Panel(), &drawing);
    return drawing;
}

// `path` matters only for "pick"; the other kinds carry all they need in the action.
status_t ApplyPanelAction(PanelDriver& driver, const PanelAction& action, const std::string& path,
                          std::string* error) {
    if (action.kind == "click")
        return driver.Click(action.selector, error);
    if (action.kind == "choose")
        return driver.Choose(action.selector, action.item, error);
    if (action.kind == "toggle")
        return driver.Toggle(action.selector, action.item, error);
    if (action.kind == "pick")
        return driver.Browse(action.selector, path, error);
    // Kinds that make no edit here, such as the form's own "type", "save" and "close", succeed
    // without touching the panel.
    return B_OK;
}

// Heading and message are plain text and are escaped here. `panelHtml` is inserted as it is, so it
// must already be escaped markup, as DrawPanel produces.
std::string PanelForm(int session, const std::string& heading, const std::string& message,
                      const std::string& panelHtml, bool warns) {
    std::string html =
        "<p><a href=\"./\">Mail chains</a></p>\n<h1>" + HtmlEscape(heading) + "</h1>\n";
    if (!message.empty())
        html += std::string(warns ? "<p class=\"message warning\" role=\"alert\">"
                                  : "<p class=\"message\" role=\"status\">") +
                HtmlEscape(message) + "</p>\n";
    return html +
           "<form method=\"post\" action=\"panel\" id=\"panel\">"
           "<input type=\"hidden\" name=\"id\" value=\"" +
           std::to_string(session) +
           "\">"
           // Enter in a text field posts the texts alone, as the first button of the form.
           "<button type=\"submit\" name=\"do\" value=\"type\" class=\"default-submit\" "
           "tabindex=\"-1\" aria-hidden=\"true\">Enter</button>"
           "<div class=\"panel-box\" id=\"panel-box\">" +
           panelHtml +
           "</div>\n<p class=\"actions\"><button type=\"submit\" name=\"do\" "
           "value=\"save\">Save</button> <button type=\"submit\" name=\"do\" value=\"close\">"
           "Close</button></p></form>\n";
}

// Line feeds separate the parts, so kind and selector must not contain one. The item may, because
// DecodeAction splits only at the first two.
std::string EncodeAction(const PanelAction& action) {
    return action.kind + "\n" + action.selector + "\n" + action.item;
}

// The reverse of EncodeAction. Parts that are absent stay empty, so a bare "save" gives just a
// kind.
PanelAction DecodeAction(const std::string& posted) {
    // A form posts the line feeds of a value as CR LF.
    std::string value;
    for (size_t i = 0; i < posted.size(); i++) {
        // Drops a carriage return only when a line feed follows; a lone one is kept.
        if (!(posted[i] == '\r' && i + 1 < posted.size() && posted[i + 1] == '\n'))
            value += posted[i];
    }
    PanelAction action;
    size_t first = value.find('\n');
    action.kind = value.substr(0, first);
    if (first == std::string::npos)
        return action;
    size_t second = value.find('\n', first + 1);
    // In "choose\nType\nIMAP" the line feeds are at 6 and 11, so the selector is the 4 characters
    // from 7, "Type", and the item starts at 12.
    action.selector = value.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                          : second - first - 1);
    if (second != std::string::npos)
        action.item = value.substr(second + 1);
    return action;
}

// The prefix keeps a field's name apart from the form's own "id" and "do", whatever its selector
// is.
std::string TextInputName(const std::string& selector) {
    return "text:" + selector;
}

// Types each posted text that differs from what the panel shows. It stops at the first failure,
// and texts typed before that stay in the panel.
status_t ApplyPostedTexts(PanelDriver& driver,
                          const std::function<bool(const std::string&, std::string*)>& posted,
                          std::string* error) {
    if (driver.Panel() == nullptr)
        return B_NO_INIT;
    std::vector<BTextControl*> fields;
    CollectTextFields(driver.Panel(), &fields);
    // Selectors first: typing may change the panel (and so what the later pointers show).
    std::vector<std::string> selectors;
    for (BTextControl* field : fields)
        selectors.push_back(driver.SelectorOf(field));
    for (const std::string& selector : selectors) {
        std::string text;
        // A field that was not posted keeps its present text.
        if (!posted(TextInputName(selector), &text))
            continue;
        // Looked up afresh each time, since an earlier edit may have removed, hidden or disabled
        // the field; it is then skipped, not reported. Equal text is skipped as well, so the panel
        // gets no edit that nobody made.
        auto field = dynamic_cast<BTextControl*>(driver.Find(selector, nullptr));
        if (field == nullptr || !IsOperable(field) || text == field->Text())
            continue;
        if (status_t status = driver.Type(selector, text, error); status != B_OK)
            return status;
    }
    return B_OK;
}
