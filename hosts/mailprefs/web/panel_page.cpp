/*
 * Turns a live panel into HTML and CSS, and turns what the browser posts back into operations on
 * that panel. DrawPanel first measures the whole view tree, since text fields may need more room
 * than their frames give, and then draws it with the shifts and widths found. Buttons and menu
 * items carry an encoded PanelAction as their value, and text inputs carry a name made from their
 * field's selector. On the way back, DecodeAction, ApplyPostedTexts and ApplyPanelAction undo this
 * through the PanelDriver. Selectors are the link between the two directions, as the element ids
 * are made anew by each drawing.
 */
#include "hosts/mailprefs/web/panel_page.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <vector>

#include "hosts/mailprefs/web/html_text.h"
#include "mailkit/file_control.h"
#include "platform/interface/button.h"
#include "platform/interface/menu_field.h"
#include "platform/interface/text_control.h"

namespace {

// %g drops trailing zeros, so 120 gives "120px" and 7.5 gives "7.5px".
std::string Px(float value) {
    char text[32];
    snprintf(text, sizeof text, "%gpx", static_cast<double>(value));
    return text;
}

// The fixed font's width of a character, and what an input adds around its text.
const float kCharWidth = 6;
const float kInputPadding = 10;
// A field grows to show its text up to this width.
const float kWidestField = 640;

// Counts UTF-8 characters by leaving out continuation bytes, whose top two bits are 10: the two
// bytes C3 A9 of an accented e count as one. A null text counts as none.
size_t Characters(const char* text) {
    size_t count = 0;
    for (const char* c = text; c != nullptr && *c != '\0'; c++)
        count += (static_cast<unsigned char>(*c) & 0xC0) != 0x80;
    return count;
}

// How a view is drawn wider than its frame: a text field whose text does not fit grows, and
// what stands right of it in its parent moves over, so that every value shows whole.
struct Widening {
    float shift = 0; // moved right within the parent
    float extra = 0; // wider than the frame
};

// Draws one view and its shown children; ids number the elements of one drawing.
class PanelPainter {
  public:
    // Keeps a reference, so the driver has to outlive the painter.
    explicit PanelPainter(const PanelDriver& driver) : fDriver(driver) {}

    // Works out the widening of `view` and its shown children; answers the view's.
    Widening Measure(const BView* view) {
        Widening own;
        if (auto text = dynamic_cast<const BTextControl*>(view)) {
            // A BRect includes both edges, so a frame from 0 to 199 has Width() 199 but covers 200
            // pixels. What lies right of the divider is the input's room.
            const float room = text->Frame().Width() + 1 - text->Divider();
            // With 40 characters the input needs 40 * 6 + 10 = 250. In a frame of 200 pixels with
            // the divider at 60 the room is 140, so the field grows by 110. At 200 characters the
            // need of 1210 is cut to 640. A field with room to spare never shrinks, as extra stays
            // at 0 or more.
            const float needed =
                std::min(kWidestField,
                         static_cast<float>(Characters(text->Text())) * kCharWidth + kInputPadding);
            own.extra = std::max(0.0f, needed - room);
        }
        // Children in order of their left edges: each moves past the growth of those that end
        // left of it on the same lines.
        std::vector<const BView*> children;
        // Hidden children take no part and so push nothing aside; Draw leaves them out too.
        for (int32 i = 0; i < view->CountChildren(); i++) {
            if (!view->ChildAt(i)->IsHidden())
                children.push_back(view->ChildAt(i));
        }
        // The order matters: the loop below reads the finished widening of neighbours further
        // left, so these must have been measured before. The stable sort keeps the child order
        // among equal left edges.
        std::stable_sort(children.begin(), children.end(), [](const BView* a, const BView* b) {
            return a->Frame().left < b->Frame().left;
        });
        float grown = 0;
        for (const BView* child : children) {
            Widening widening = Measure(child);
            const BRect frame = child->Frame();
            for (const BView* other : children) {
                const BRect left = other->Frame();
                // A neighbour counts if its frame ends left of this child's and the two share some
                // line. The test uses the original frames, not the widened ones. The largest push
                // wins and pushes are not added up, since a neighbour's shift already holds what
                // pushed it: one moved by 20 that grows by 110 moves this child by 130.
                if (other != child && left.right < frame.left && left.bottom >= frame.top &&
                    left.top <= frame.bottom)
                    widening.shift =
                        std::max(widening.shift, fWidening[other].shift + fWidening[other].extra);
            }
            fWidening[child] = widening;
            // The parent grows by the furthest push of a child's right edge. Free space that the
            // parent has right of that child is not used up first.
            grown = std::max(grown, widening.shift + widening.extra);
        }
        own.extra = std::max(own.extra, grown);
        return own;
    }

    // Measures the panel `root` and its views; how much wider the panel is drawn.
    float MeasureAll(const BView* root) {
        // The root has no siblings here, so its shift stays 0 and its growth is the whole panel's.
        fWidening[root] = Measure(root);
        return fWidening[root].extra;
    }

    // Needs MeasureAll before it: a view without an entry in fWidening would be drawn at its plain
    // frame. The children's elements are nested in the parent's, matching frames that are given in
    // the parent's coordinates.
    void Draw(const BView* view, PanelDrawing* out) {
        if (view->IsHidden())
            return;
        // Numbers are handed out in drawing order and hidden views get none, so a view's id may
        // differ in the next drawing. What is posted back therefore names the selector, not the
        // id.
        const std::string id = "v" + std::to_string(fNext++);
        const BRect frame = view->Frame();
        const Widening widening = fWidening[view];
        out->css += "#" + id + "{left:" + Px(frame.left + widening.shift) +
                    ";top:" + Px(frame.top) + ";width:" + Px(frame.Width() + 1 + widening.extra) +
                    ";height:" + Px(frame.Height() + 1) + "}\n";
        const bool operable = IsOperable(view);
        const std::string selector = fDriver.SelectorOf(view);
        out->html += "<div class=\"view" + std::string(operable ? "" : " disabled") + "\" id=\"" +
                     id + "\" data-selector=\"" + HtmlEscape(selector) + "\">";
        // A view of another kind gets just its box, and its children are drawn in it all the same.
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
        // The label's "for" is the view's id with an "i" added, so the caller must give its input
        // or button that same id. A divider at 60 in a width of 310 leaves the part 250 wide,
        // starting at 60.
        out->css += "#" + id + ">.label{width:" + Px(divider) + "}\n#" + id +
                    ">.part{left:" + Px(divider) + ";width:" + Px(width - divider) + "}\n";
        if (label != nullptr)
            out->html +=
                "<label class=\"label\" for=\"" + id + "i\">" + HtmlEscape(label) + "</label>";
    }

    // A browser does not post a disabled input, so ApplyPostedTexts finds no value for an
    // inoperable field and leaves it alone.
    void DrawText(const BTextControl* text, const std::string& id, const std::string& selector,
                  bool operable, PanelDrawing* out) {
        // The growth is added to the full width while the divider stays, so all of it goes to the
        // input and none to the label.
        Split(id, text->Label(), text->Divider(), text->Frame().Width() + 1 + fWidening[text].extra,
              out);
        out->html += "<input class=\"part\" type=\"text\" id=\"" + id + "i\" name=\"" +
                     HtmlEscape(TextInputName(selector)) + "\" value=\"" +
                     HtmlEscape(text->Text()) + "\"" + (operable ? "" : " disabled") + ">";
    }

    // Drawn as a details element, which a browser opens and closes without script. The items are
    // submit buttons, so picking one posts the whole form, texts included.
    void DrawMenu(const BMenuField* field, const std::string& id, const std::string& selector,
                  bool operable, PanelDrawing* out) {
        Split(id, field->Label(), field->Divider(), field->Frame().Width() + 1, out);
        const std::string shown = HtmlEscape(field->MenuItem()->Label());
        BMenu* menu = field->Menu();
        // Without a usable menu the field is one disabled button that shows the current item and
        // can post nothing.
        if (!operable || menu == nullptr) {
            out->html += "<button type=\"button\" class=\"part menubutton\" id=\"" + id +
                         "i\" disabled>" + shown + "</button>";
            return;
        }
        // Radio mode decides three things together: the action posted, the role and the shape of
        // the mark.
        const bool pickOne = menu->IsRadioMode();
        out->html += "<details class=\"part menu\"><summary class=\"menubutton\" id=\"" + id +
                     "i\">" + shown + "</summary><div class=\"items\" role=\"menu\">";
        for (int32 i = 0; i < menu->CountItems(); i++) {
            BMenuItem* item = menu->ItemAt(i);
            const char* mark = item->IsMarked() ? (pickOne ? "\u25CF" : "\u2611")
                                                : (pickOne ? "\u25CB" : "\u2610");
            // The action names the item by its label, not its index, and ApplyPanelAction hands
            // that label to the driver.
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
        // The action names the file field, not its button, because the selector goes on to the
        // folder dialog and comes back with "pick", which the driver's Browse takes.
        if (parent != nullptr && dynamic_cast<const BFileControl*>(parent) != nullptr &&
            std::string(button->Name()) == "select_file")
            action = {"browse", fDriver.SelectorOf(parent), ""};
        out->html += "<button type=\"submit\" class=\"fill\" name=\"do\" value=\"" +
                     HtmlEscape(EncodeAction(action)) + "\"" + (operable ? "" : " disabled") + ">" +
                     HtmlEscape(button->Label() != nullptr ? button->Label() : "") + "</button>";
    }

    const PanelDriver& fDriver;
    int fNext = 0;
    // Filled by Measure, children before their parents, and read by Draw.
    std::map<const BView*, Widening> fWidening;
};

// Goes depth first, a view before its children, which sets the order in which posted texts are
// typed. Hidden fields are collected too, but the drawn form has no inputs for them.
void CollectTextFields(BView* view, std::vector<BTextControl*>* fields) {
    if (auto text = dynamic_cast<BTextControl*>(view))
        fields->push_back(text);
    for (int32 i = 0; i < view->CountChildren(); i++)
        CollectTextFields(view->ChildAt(i), fields);
}

} // namespace

// Without a panel the drawing stays empty, with an extraWidth of 0.
PanelDrawing DrawPanel(const PanelDriver& driver) {
    PanelDrawing drawing;
    if (driver.Panel() != nullptr) {
        PanelPainter painter(driver);
        drawing.extraWidth = painter.MeasureAll(driver.Panel());
        painter.Draw(driver.Panel(), &drawing);
    }
    return drawing;
}

status_t ApplyPanelAction(PanelDriver& driver, const PanelAction& action, const std::string& path,
                          std::string* error) {
    if (action.kind == "click")
        return driver.Click(action.selector, error);
    if (action.kind == "choose")
        return driver.Choose(action.selector, action.item, error);
    if (action.kind == "toggle")
        return driver.Toggle(action.selector, action.item, error);
    // The folder comes from `path`, a separate form value, and not from the action's item.
    if (action.kind == "pick")
        return driver.Browse(action.selector, path, error);
    // "browse", "save", "close" and the "type" of the Enter key end here; the server deals with
    // the first three itself.
    return B_OK;
}

// The heading and the message are escaped here. panelHtml, help and messageClass go in as they
// are, so the caller must hand them over fit for HTML.
std::string PanelForm(const PanelFormParts& parts) {
    const std::string session = std::to_string(parts.session);
    std::string html = "<p class=\"back\"><a href=\"./\">Mail chains</a></p>\n<h1>" +
                       HtmlEscape(parts.heading) + "</h1>\n";
    if (!parts.message.empty())
        html += "<p class=\"" + parts.messageClass + "\" role=\"status\">" +
                HtmlEscape(parts.message) + "</p>\n";
    // "type" is a kind that neither ApplyPanelAction nor the server acts on, so a press of Enter
    // ends once the texts are typed. Without this first button, Enter would set off the first
    // button drawn in the panel.
    return html + "<form method=\"post\" action=\"panel\" id=\"panel\" data-unsaved=\"" +
           (parts.unsaved ? "yes" : "no") + "\"><input type=\"hidden\" name=\"id\" value=\"" +
           session +
           "\">"
           // Enter in a text field posts the texts alone, as the first button of the form.
           "<button type=\"submit\" name=\"do\" value=\"type\" class=\"default-submit\" "
           "tabindex=\"-1\" aria-hidden=\"true\">Enter</button>"
           "<div class=\"panel-scroll\"><div class=\"panel-box\" id=\"panel-box\">" +
           parts.panelHtml + "</div></div>\n" +
           (parts.unsaved ? "<p class=\"unsaved\">Changes not saved yet.</p>\n" : "") +
           "<p class=\"buttons actions\"><button type=\"submit\" name=\"do\" value=\"save\" "
           "class=\"primary\">Save</button> <button type=\"submit\" name=\"do\" value=\"close\" "
           "data-confirm-unsaved=\"Close the panel without saving? Its changes are lost.\">Close"
           "</button></p></form>\n" +
           parts.help;
}

// The form holds no field texts, as PanelPost has already tried to type the posted ones into the
// panel before it shows this page. The hidden "confirmed" is what lets the next "close" through.
std::string ConfirmCloseBody(int session, const std::string& heading) {
    const std::string number = std::to_string(session);
    return "<h1>Close without saving?</h1>\n<p class=\"question\">" + HtmlEscape(heading) +
           " has changes that are not saved. Closing the panel loses them.</p>\n"
           "<form method=\"post\" action=\"panel\" class=\"buttons\"><input type=\"hidden\" "
           "name=\"id\" value=\"" +
           number +
           "\"><input type=\"hidden\" name=\"confirmed\" value=\"yes\">"
           "<button type=\"submit\" name=\"do\" value=\"save\" class=\"primary\">Save</button> "
           "<button type=\"submit\" name=\"do\" value=\"close\">Close without saving</button> "
           "<a class=\"button\" href=\"panel?id=" +
           number + "\">Back to the panel</a></form>\n";
}

// The kind and the selector must hold no line feed, or DecodeAction would cut them short. The item
// may, since it takes all that follows the second one.
std::string EncodeAction(const PanelAction& action) {
    return action.kind + "\n" + action.selector + "\n" + action.item;
}

PanelAction DecodeAction(const std::string& posted) {
    // A form posts the line feeds of a value as CR LF.
    std::string value;
    for (size_t i = 0; i < posted.size(); i++) {
        // Drops a carriage return just before a line feed; one that stands alone is kept as part
        // of the value.
        if (!(posted[i] == '\r' && i + 1 < posted.size() && posted[i + 1] == '\n'))
            value += posted[i];
    }
    PanelAction action;
    // A value without a line feed, such as "save", is a kind alone, and the selector and item stay
    // empty.
    size_t first = value.find('\n');
    action.kind = value.substr(0, first);
    if (first == std::string::npos)
        return action;
    size_t second = value.find('\n', first + 1);
    // For "click", "abc" and an empty item the line feeds stand at 5 and 9, so the selector is the
    // 9 - 5 - 1 = 3 characters from 6 on, and the item is the empty rest from 10.
    action.selector = value.substr(first + 1, second == std::string::npos ? std::string::npos
                                                                          : second - first - 1);
    if (second != std::string::npos)
        action.item = value.substr(second + 1);
    return action;
}

// The prefix keeps a field's input apart from the form's own "id" and "do", whatever its selector
// is.
std::string TextInputName(const std::string& selector) {
    return "text:" + selector;
}

status_t ApplyPostedTexts(PanelDriver& driver,
                          const std::function<bool(const std::string&, std::string*)>& posted,
                          std::string* error, bool* typed) {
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
        // An input that was not posted is no order to clear the field; a posted empty text is.
        if (!posted(TextInputName(selector), &text))
            continue;
        // The field is looked up afresh because typing an earlier text may have removed or
        // replaced it.
        auto field = dynamic_cast<BTextControl*>(driver.Find(selector, nullptr));
        // Equal texts are passed over, so a post that changes nothing does not set `typed` and
        // does not make the panel count as changed.
        if (field == nullptr || !IsOperable(field) || text == field->Text())
            continue;
        // Texts typed before the refusal stay in the panel, and `typed` already tells of them.
        if (status_t status = driver.Type(selector, text, error); status != B_OK)
            return status;
        if (typed != nullptr)
            *typed = true;
    }
    return B_OK;
}
