// A panel as a web page: each view drawn at its frame, text fields as inputs with their labels
// at their dividers, menu fields as menus that show their marks, buttons as buttons. The whole
// panel is one form; each button of it posts one action (see PanelAction), together with the
// texts of the fields. Runs on the panel's thread.
#pragma once

#include <functional>
#include <string>

#include "hosts/mailprefs/panel/panel_driver.h"

struct PanelDrawing {
    std::string css;  // the views' frames, as rules for the page's own style element
    std::string html; // the panel's views, to go inside the panel's form
    // How much wider than its frame the panel is drawn: text fields grow to show their texts.
    float extraWidth = 0;
};

PanelDrawing DrawPanel(const PanelDriver& driver);

// One posted action: "click", "choose", "toggle", "browse" (the folder dialog of a file
// field), "pick" (the folder the dialog chose), "save" or "close"; the selector of the control
// and, for a menu, the item's label, for "pick" the path.
struct PanelAction {
    std::string kind;
    std::string selector;
    std::string item;
};

// Makes the click that `action` names ("click", "choose", "toggle"; "pick" picks `path` in the
// file field's panel). The other kinds are not the panel's: B_OK without a click.
status_t ApplyPanelAction(PanelDriver& driver, const PanelAction& action, const std::string& path,
                          std::string* error);

// What the panel page shows.
struct PanelFormParts {
    int session = 0;
    std::string heading;
    std::string message;                  // what the last action said
    std::string messageClass = "message"; // its style: "message", "message warning", "error"
    std::string panelHtml;                // DrawPanel's html
    bool unsaved = false;                 // the panel was changed since it was opened or saved
    std::string help;                     // PanelHelp's, below the form
};

// The panel page's form: the heading, what the last action said, the drawn panel and the Save
// and Close buttons; it posts to /panel with the session number. While there are unsaved
// changes, the page's script asks before the page is left or the panel closed.
std::string PanelForm(const PanelFormParts& parts);

// The page that asks, for a browser without script, before a panel with unsaved changes is
// closed: Save, Close without saving, or back to the panel.
std::string ConfirmCloseBody(int session, const std::string& heading);

// The action as a button's value: its parts joined by line feeds.
std::string EncodeAction(const PanelAction& action);
PanelAction DecodeAction(const std::string& value);

// The name of the form input that carries the text of the field `selector`.
std::string TextInputName(const std::string& selector);

// Types, through the panel's own text fields in picture order, the texts that the form holds
// (`posted` answers the value of an input by name, or false) where they differ from the
// field's text, as a person types and presses Enter. Stops at the first refusal. `typed`, when
// given, is set once a text was typed.
status_t ApplyPostedTexts(PanelDriver& driver,
                          const std::function<bool(const std::string&, std::string*)>& posted,
                          std::string* error, bool* typed = nullptr);
