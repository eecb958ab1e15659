#include "addons/rule_sieve/ConfigView.h"

#include <cstdio>

#include "mailkit/mail_filter.h"
#include "mailkit/outbound_chains.h"
#include "platform/support/blist.h"

namespace {

constexpr uint32 kControlResizing = B_FOLLOW_LEFT | B_FOLLOW_TOP; // 0x1212
constexpr uint32 kControlFlags = B_WILL_DRAW | B_NAVIGABLE;       // 0x22000000

struct Action {
    const char* label;
    uint32 what;
};

// In menu order: an item's index is its action code.
constexpr Action kActions[] = {
    {"Move To", 'argm'},    {"Set Flags To", 'args'}, {"Delete Message", 'argd'},
    {"Reply With", 'argr'}, {"Set As Read", 'arge'},
};
constexpr int32 kActionCount = sizeof(kActions) / sizeof(kActions[0]);
constexpr int32 kReplyWith = 3;

} // namespace

RuleFilterConfig::RuleFilterConfig(BMessage* settings)
    : BView(BRect(0, 0, 260, 85), "rulefilter_config", kControlResizing, 0),
      attributeControl(nullptr), patternControl(nullptr), argumentControl(nullptr),
      actionMenu(nullptr), accountMenu(nullptr), accountField(nullptr), doWhat(-1),
      replyChainID(-1) {
    SetViewColor(ui_color(B_PANEL_BACKGROUND_COLOR));
    BMessage empty;
    if (settings == nullptr)
        settings = &empty;

    attributeControl = new BTextControl(BRect(5, 5, 100, 20), "attr", "If", "header (e.g. Subject)",
                                        nullptr, kControlResizing, kControlFlags);
    attributeControl->SetDivider(be_plain_font->StringWidth("If ") + 4);
    if (const char* attribute = settings->FindString("attribute"))
        attributeControl->SetText(attribute);
    AddChild(attributeControl);

    patternControl = new BTextControl(BRect(104, 5, 255, 20), "attr", " is ",
                                      "value (can be a regular expression, like *spam*)", nullptr,
                                      kControlResizing, kControlFlags);
    patternControl->SetDivider(be_plain_font->StringWidth(" is ") + 4);
    if (const char* regex = settings->FindString("regex"))
        patternControl->SetText(regex);
    AddChild(patternControl);

    argumentControl = new BFileControl(BRect(5, 55, 255, 80), "arg", nullptr,
                                       "this field is based on the Action", B_DIRECTORY_NODE);
    if (BControl* browse = dynamic_cast<BControl*>(argumentControl->FindView("select_file")))
        browse->SetEnabled(false);
    if (const char* argument = settings->FindString("argument"))
        argumentControl->SetText(argument);

    accountMenu = new BPopUpMenu("<Choose Account>", true, true, B_ITEMS_IN_COLUMN);

    BList chains;
    GetOutboundMailChains(&chains);

    int32 value;
    if (settings->FindInt32("do_what", &value) == B_OK)
        doWhat = value;
    if (doWhat == kReplyWith)
        replyChainID = settings->FindInt32("argument", &value) == B_OK ? value : 0;

    // Kept on purpose, though it reads like a leftover trace: the panel's standard output
    // carries this line, and what reads that output expects it.
    printf("Chain: %ld\n", static_cast<long>(replyChainID));

    for (int32 i = 0; i < chains.CountItems(); i++) {
        BMailChain* chain = static_cast<BMailChain*>(chains.ItemAt(i));
        BMenuItem* item = new BMenuItem(chain->Name(), new BMessage(chain->ID()));
        accountMenu->AddItem(item);
        if (chain->ID() == replyChainID)
            item->SetMarked(true);
        delete chain;
    }
}

RuleFilterConfig::~RuleFilterConfig() {
    // The base destructor deletes only the children; the argument area's other occupant, and
    // the account menu before any field holds it, are ours to release.
    if (argumentControl->Parent() == nullptr)
        delete argumentControl;
    if (accountField == nullptr)
        delete accountMenu;
    else if (accountField->Parent() == nullptr)
        delete accountField;
}

status_t RuleFilterConfig::Archive(BMessage* into, bool) const {
    if (into == nullptr)
        return B_BAD_VALUE;
    into->MakeEmpty();

    // Before the first attachment there is no action menu: the action read from the settings
    // stands for the item that would be marked.
    int32 action;
    if (actionMenu != nullptr)
        action = actionMenu->FindMarkedIndex();
    else
        action = doWhat >= 0 && doWhat < kActionCount ? doWhat : -1;
    into->AddInt32("do_what", action);
    into->AddString("attribute", attributeControl->Text());
    into->AddString("regex", patternControl->Text());

    if (action == kReplyWith) {
        // Kept on purpose, without a line break, though it reads like a leftover trace: saving a
        // "Reply With" rule writes it, and what reads the panel's output expects it.
        printf("foo!");
        // No account marked: there is no chain to store, so none is.
        BMenuItem* account = accountMenu->FindMarked();
        if (account != nullptr && account->Message() != nullptr)
            into->AddInt32("argument", static_cast<int32>(account->Command()));
    } else {
        into->AddString("argument", argumentControl->Text());
    }
    return B_OK;
}

void RuleFilterConfig::MessageReceived(BMessage* message) {
    switch (message->what) {
    case 'argm':
    case 'args':
        if (argumentControl->FindView("file_path") != nullptr)
            argumentControl->SetEnabled(true);
        if (BControl* browse = dynamic_cast<BControl*>(argumentControl->FindView("select_file")))
            browse->SetEnabled(message->what == 'argm');
        ShowArgumentField();
        break;
    case 'argd':
    case 'arge':
        argumentControl->SetEnabled(false);
        ShowArgumentField();
        break;
    case 'argr':
        if (accountField == nullptr || accountField->Parent() != nullptr)
            break;
        argumentControl->RemoveSelf();
        AddChild(accountField);
        break;
    default:
        BView::MessageReceived(message);
    }
}

void RuleFilterConfig::AttachedToWindow() {
    if (actionMenu != nullptr)
        return;

    actionMenu = new BPopUpMenu("<Choose Action>", true, true, B_ITEMS_IN_COLUMN);
    for (const Action& action : kActions)
        actionMenu->AddItem(new BMenuItem(action.label, new BMessage(action.what)));
    actionMenu->SetTargetForItems(this);

    BMenuField* actionField = new BMenuField(BRect(5, 30, 210, 50), "do_what", "Then", actionMenu,
                                             kControlResizing, kControlFlags);
    actionField->ResizeToPreferred();
    actionField->SetDivider(be_plain_font->StringWidth("Then") + 8);
    AddChild(actionField);

    accountField = new BMenuField(BRect(5, 55, 255, 80), "reply", "Foo", accountMenu,
                                  kControlResizing, kControlFlags);
    accountField->ResizeToPreferred();
    accountField->SetDivider(0);

    // A stored action beyond the menu has no item to mark: the panel then shows no action.
    BMenuItem* stored = doWhat >= 0 ? actionMenu->ItemAt(doWhat) : nullptr;
    if (stored != nullptr) {
        stored->SetMarked(true);
        MessageReceived(stored->Message());
    } else {
        AddChild(argumentControl);
    }
}

void RuleFilterConfig::GetPreferredSize(float* width, float* height) {
    if (width != nullptr)
        *width = 260;
    if (height != nullptr)
        *height = 55;
}

void RuleFilterConfig::ShowArgumentField() {
    if (argumentControl->Parent() != nullptr)
        return;
    if (accountField != nullptr)
        accountField->RemoveSelf();
    AddChild(argumentControl);
}

QUILL_ADDON_EXPORT BView* instantiate_config_panel(BMessage* settings, BMessage*) {
    return new RuleFilterConfig(settings);
}
