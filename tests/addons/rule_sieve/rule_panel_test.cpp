// The rule panel, made by the loaded "Rule Sieve" module and driven as the preferences host
// drives it.
#include <gtest/gtest.h>

#include "mailkit/file_control.h"
#include "platform/interface/menu_field.h"
#include "platform/interface/text_control.h"
#include "tests/common/panel_fixture.h"

using paneltest::ChildNames;
using paneltest::ConfigDir;
using paneltest::LoadedPanel;

namespace {

// These two values are expected of the text fields, the action menu, the argument field and the
// account menu alike. The panel itself has the same resizing mode but no flags.
constexpr uint32 kFollowLeftTop = 0x1212;
constexpr uint32 kWillDrawNavigable = 0x22000000;
// The hints are ordinary text in the fields, not placeholders: if nobody types over them, Archive
// stores them as the rule's values.
const char kHeaderHint[] = "header (e.g. Subject)";
const char kPatternHint[] = "value (can be a regular expression, like *spam*)";
const char kArgumentHint[] = "this field is based on the Action";

class RulePanelTest : public testing::Test {
  protected:
    // The account menu lists the configured chains, so they must exist before a test makes its
    // panel. The outbound ones are "Work Out" with id 7 and "Lists" with id 9.
    void SetUp() override { config.AddStandardChains(); }

    // Both text fields are named "attr", so position tells them apart: the header name is child 0
    // and the pattern child 1.
    BTextControl* Header() { return dynamic_cast<BTextControl*>(rule.panel()->ChildAt(0)); }
    BTextControl* Pattern() { return dynamic_cast<BTextControl*>(rule.panel()->ChildAt(1)); }
    // A lookup by name finds attached children. Of the argument field and the account menu one is
    // attached at a time, so the getter of the other returns null.
    BFileControl* Argument() { return rule.Find<BFileControl>("arg"); }
    BMenuField* Action() { return rule.Find<BMenuField>("do_what"); }
    BMenuField* Account() { return rule.Find<BMenuField>("reply"); }
    // This and the next getter go through Argument(), so they can be called only while the
    // argument field is a child of the panel.
    BControl* Browse() { return dynamic_cast<BControl*>(Argument()->FindView("select_file")); }
    BControl* PathField() { return dynamic_cast<BControl*>(Argument()->FindView("file_path")); }

    // Members are built in this order and destroyed in reverse, so the configuration is there
    // before the panel is loaded and outlives it.
    ConfigDir config;
    LoadedPanel rule{"Rule Sieve"};
};

TEST_F(RulePanelTest, ConstructionMakesTheTwoTextFieldsOnly) {
    BView* panel = rule.Make(BMessage());
    ASSERT_NE(panel, nullptr);
    // The panel prints this line while it is made. It gives -1 for empty settings and for a stored
    // "Move To"; with "Reply With" it gives the stored chain id, or 0 if the argument is not an
    // int32.
    EXPECT_EQ(rule.madeOutput(), "Chain: -1\n");
    EXPECT_STREQ(panel->Name(), "rulefilter_config");
    EXPECT_EQ(panel->Frame(), BRect(0, 0, 260, 85));
    EXPECT_EQ(panel->ResizingMode(), kFollowLeftTop);
    EXPECT_EQ(panel->Flags(), 0u);
    EXPECT_EQ(panel->ViewColor(), ui_color(B_PANEL_BACKGROUND_COLOR));
    EXPECT_EQ(ChildNames(panel), (std::vector<std::string>{"attr", "attr"}));

    struct Expected {
        BTextControl* control;
        const char* label;
        const char* text;
        BRect frame;
        float divider;
    };
    // 6 pixels a byte: "If " is 18 wide and " is " 24.
    for (const Expected& e :
         {Expected{Header(), "If", kHeaderHint, BRect(5, 5, 100, 20), 22},
          Expected{Pattern(), " is ", kPatternHint, BRect(104, 5, 255, 20), 28}}) {
        ASSERT_NE(e.control, nullptr);
        EXPECT_STREQ(e.control->Label(), e.label);
        EXPECT_STREQ(e.control->Text(), e.text);
        EXPECT_EQ(e.control->Frame(), e.frame);
        // The divider is the width of the label text plus 4: 18 + 4 = 22 and 24 + 4 = 28.
        EXPECT_EQ(e.control->Divider(), e.divider);
        // Typing sends the panel nothing; the texts are read when the panel is archived.
        EXPECT_EQ(e.control->Message(), nullptr);
        EXPECT_EQ(e.control->ResizingMode(), kFollowLeftTop);
        EXPECT_EQ(e.control->Flags(), kWillDrawNavigable);
    }
    // The action menu and the argument field are added when the panel is first attached to a
    // window.
    EXPECT_EQ(rule.Find<BView>("do_what"), nullptr);
    EXPECT_EQ(rule.Find<BView>("arg"), nullptr);
}

TEST_F(RulePanelTest, FirstAttachBuildsTheActionAndAccountFields) {
    rule.Make(BMessage());
    rule.Show();
    BView* panel = rule.panel();
    EXPECT_EQ(ChildNames(panel), (std::vector<std::string>{"attr", "attr", "do_what", "arg"}));

    BMenuField* action = Action();
    ASSERT_NE(action, nullptr);
    EXPECT_STREQ(action->Label(), "Then");
    EXPECT_EQ(action->Divider(), 32); // "Then" + 8
    // Resized to its preferred size before its divider was set: 29 + "<Choose Action>" + 20.
    EXPECT_EQ(action->Frame(), BRect(5, 30, 5 + 29 + 90 + 20, 50));
    EXPECT_EQ(action->ResizingMode(), kFollowLeftTop);
    EXPECT_EQ(action->Flags(), kWillDrawNavigable);
    // With no item marked, the field shows the menu's own name.
    EXPECT_STREQ(action->MenuItem()->Label(), "<Choose Action>");

    BMenu* menu = action->Menu();
    EXPECT_STREQ(menu->Name(), "<Choose Action>");
    // Radio mode clears the old mark when an item is picked, and the field's label follows the
    // mark, so the mark is the state that both the user and Archive see.
    EXPECT_TRUE(menu->IsRadioMode());
    EXPECT_TRUE(menu->IsLabelFromMarked());
    EXPECT_EQ(menu->Layout(), B_ITEMS_IN_COLUMN);
    // The order matters beyond looks: an item's index is the number stored as "do_what", from 0
    // for "Move To" to 4 for "Set As Read". Moving an item would change what stored rules mean.
    const std::pair<const char*, uint32> items[] = {{"Move To", 'argm'},
                                                    {"Set Flags To", 'args'},
                                                    {"Delete Message", 'argd'},
                                                    {"Reply With", 'argr'},
                                                    {"Set As Read", 'arge'}};
    ASSERT_EQ(menu->CountItems(), 5);
    for (int32 i = 0; i < 5; i++) {
        BMenuItem* item = menu->ItemAt(i);
        EXPECT_STREQ(item->Label(), items[i].first);
        ASSERT_NE(item->Message(), nullptr);
        EXPECT_EQ(item->Command(), items[i].second);
        // The messages carry no data, so the command alone tells the panel which action was
        // picked.
        EXPECT_TRUE(item->Message()->IsEmpty());
        EXPECT_EQ(item->Shortcut(), 0);
        // The panel receives the choice itself, which is how it can swap or disable the argument
        // field.
        EXPECT_EQ(item->Target(), panel);
        EXPECT_FALSE(item->IsMarked());
    }
    EXPECT_EQ(menu->FindMarked(), nullptr);

    // No action stored: the argument field is shown with its browse button still disabled.
    BFileControl* argument = Argument();
    ASSERT_NE(argument, nullptr);
    EXPECT_EQ(argument->Frame(), BRect(5, 55, 255, 80));
    EXPECT_STREQ(argument->Text(), kArgumentHint);
    EXPECT_EQ(argument->Flavors(), 4u);
    EXPECT_EQ(argument->ResizingMode(), kFollowLeftTop);
    EXPECT_EQ(argument->Flags(), kWillDrawNavigable);
    EXPECT_TRUE(PathField()->IsEnabled());
    EXPECT_FALSE(Browse()->IsEnabled());

    // A second attachment builds nothing more.
    panel->RemoveSelf();
    // Attaching again runs the same hook as the first time, so the panel has to notice that its
    // fields exist.
    rule.driver().Window()->AddChild(panel);
    EXPECT_EQ(ChildNames(panel), (std::vector<std::string>{"attr", "attr", "do_what", "arg"}));
    // The same menu pointer shows that the field was kept and not replaced by an equal one.
    EXPECT_EQ(Action()->Menu(), menu);
}

TEST_F(RulePanelTest, TheAccountMenuListsOutboundChainsAndMarksTheStoredOne) {
    BMessage settings;
    settings.AddInt32("do_what", 3);
    settings.AddInt32("argument", 7);
    rule.Make(settings);
    EXPECT_EQ(rule.madeOutput(), "Chain: 7\n");
    rule.Show();

    EXPECT_EQ(ChildNames(rule.panel()),
              (std::vector<std::string>{"attr", "attr", "do_what", "reply"}));
    // The account menu takes the place of the argument field, which still exists but is no child
    // of the panel.
    EXPECT_EQ(rule.Find<BView>("arg"), nullptr);
    EXPECT_STREQ(Action()->MenuItem()->Label(), "Reply With");

    BMenuField* account = Account();
    ASSERT_NE(account, nullptr);
    EXPECT_STREQ(account->Label(), "Foo");
    // A divider at 0 leaves the label no width of its own.
    EXPECT_EQ(account->Divider(), 0);
    EXPECT_EQ(account->ResizingMode(), kFollowLeftTop);
    EXPECT_EQ(account->Flags(), kWillDrawNavigable);
    // Preferred size, taken while "Work Out" was marked: 23 + 48 + 20 wide.
    EXPECT_EQ(account->Frame(), BRect(5, 55, 5 + 23 + 48 + 20, 75));
    BMenu* menu = account->Menu();
    EXPECT_STREQ(menu->Name(), "<Choose Account>");
    EXPECT_TRUE(menu->IsRadioMode());
    EXPECT_TRUE(menu->IsLabelFromMarked());
    EXPECT_EQ(menu->Layout(), B_ITEMS_IN_COLUMN);
    ASSERT_EQ(menu->CountItems(), 2); // the inbound chain is not listed
    EXPECT_STREQ(menu->ItemAt(0)->Label(), "Work Out");
    // Here the command is the chain's id and not a message code, so the marked item by itself
    // holds the value to store.
    EXPECT_EQ(menu->ItemAt(0)->Command(), 7u);
    EXPECT_STREQ(menu->ItemAt(1)->Label(), "Lists");
    EXPECT_EQ(menu->ItemAt(1)->Command(), 9u);
    EXPECT_EQ(menu->FindMarkedIndex(), 0);
    // Without a target, a pick does not notify the panel.
    EXPECT_EQ(menu->ItemAt(0)->Target(), nullptr);
    EXPECT_STREQ(account->MenuItem()->Label(), "Work Out");

    BMessage archived;
    // Archive prints this text while the action is "Reply With"; with the other actions tested it
    // prints nothing.
    EXPECT_EQ(rule.Archive(&archived), "foo!");
    EXPECT_EQ(archived.FindInt32("do_what"), 3);
    type_code type = 0;
    ASSERT_EQ(archived.GetInfo("argument", &type), B_OK);
    // The type matters to the filter, which treats a reply rule with a string argument as one that
    // never acts.
    EXPECT_EQ(type, B_INT32_TYPE);
    EXPECT_EQ(archived.FindInt32("argument"), 7);

    // Picking another account is only a mark, which Archive reads.
    std::string error;
    ASSERT_EQ(rule.driver().Choose("reply", "Lists", &error), B_OK) << error;
    // The same message can be used again because Archive empties it first; otherwise FindInt32
    // would still return the first value, 7.
    rule.Archive(&archived);
    EXPECT_EQ(archived.FindInt32("argument"), 9);
}

TEST_F(RulePanelTest, AFullRuleRoundTrips) {
    BMessage settings;
    settings.AddString("attribute", "Subject");
    settings.AddString("regex", "*spam*");
    settings.AddInt32("do_what", 0);
    settings.AddString("argument", "/home/ann/mail/spam");
    rule.Make(settings);
    EXPECT_EQ(rule.madeOutput(), "Chain: -1\n");
    rule.Show();

    EXPECT_STREQ(Header()->Text(), "Subject");
    EXPECT_STREQ(Pattern()->Text(), "*spam*");
    EXPECT_EQ(Action()->Menu()->FindMarkedIndex(), 0);
    EXPECT_STREQ(Action()->MenuItem()->Label(), "Move To");
    ASSERT_NE(Argument(), nullptr);
    EXPECT_STREQ(Argument()->Text(), "/home/ann/mail/spam");
    EXPECT_TRUE(PathField()->IsEnabled());
    EXPECT_TRUE(Browse()->IsEnabled());

    BMessage archived;
    archived.AddString("stale", "x"); // Archive empties what it is given
    EXPECT_EQ(rule.Archive(&archived), "");
    BMessage expected;
    expected.AddInt32("do_what", 0);
    expected.AddString("attribute", "Subject");
    expected.AddString("regex", "*spam*");
    expected.AddString("argument", "/home/ann/mail/spam");
    // Comparing whole messages as text also catches fields that should not be there, such as the
    // "stale" one added above.
    EXPECT_EQ(archived.ToString(), expected.ToString());
}

TEST_F(RulePanelTest, EmptySettingsArchiveTheInitialTexts) {
    rule.Make(BMessage());
    rule.Show();
    BMessage archived;
    EXPECT_EQ(rule.Archive(&archived), "");
    BMessage expected;
    // With nothing marked the stored action is -1, which the module's check_settings reports as no
    // action chosen.
    expected.AddInt32("do_what", -1);
    expected.AddString("attribute", kHeaderHint);
    expected.AddString("regex", kPatternHint);
    expected.AddString("argument", kArgumentHint);
    EXPECT_EQ(archived.ToString(), expected.ToString());
}

TEST_F(RulePanelTest, TheArgumentAreaFollowsEachChosenAction) {
    rule.Make(BMessage());
    rule.Show();
    struct Step {
        const char* action;
        const char* shown; // the fourth child
        bool fieldEnabled; // of the argument field, when shown
        bool browseEnabled;
    };
    // The flags are compared only where "arg" is shown. "Reply With" comes twice in a row to show
    // that picking the current action again adds no further child, and the last "Move To" shows
    // that a disabled field is enabled again.
    const Step steps[] = {
        {"Move To", "arg", true, true},          {"Set Flags To", "arg", true, false},
        {"Delete Message", "arg", false, false}, {"Reply With", "reply", false, false},
        {"Reply With", "reply", false, false},   {"Set As Read", "arg", false, false},
        {"Move To", "arg", true, true},
    };
    // The pointers are taken once, up front, because a lookup through the panel finds nothing
    // while the account menu is in place.
    BFileControl* argument = Argument();
    ASSERT_NE(argument, nullptr);
    auto* path = dynamic_cast<BControl*>(argument->FindView("file_path"));
    auto* browse = dynamic_cast<BControl*>(argument->FindView("select_file"));
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        std::string error;
        ASSERT_EQ(rule.driver().Choose("do_what", step.action, &error), B_OK) << error;
        BView* panel = rule.panel();
        // A swap has to remove the old control as well as add the new one, so the count stays at
        // 4.
        ASSERT_EQ(panel->CountChildren(), 4);
        EXPECT_STREQ(panel->ChildAt(3)->Name(), step.shown);
        EXPECT_STREQ(Action()->MenuItem()->Label(), step.action);
        if (std::string(step.shown) == "arg") {
            // The very same control returns, and with it the text typed so far.
            EXPECT_EQ(panel->ChildAt(3), argument);
            EXPECT_EQ(path->IsEnabled(), step.fieldEnabled);
            EXPECT_EQ(browse->IsEnabled(), step.browseEnabled);
        } else {
            // The field is detached but not deleted, so it stays valid for the next step.
            EXPECT_EQ(argument->Parent(), nullptr);
        }
    }
}

TEST_F(RulePanelTest, ChoicesAreArchived) {
    rule.Make(BMessage());
    rule.Show();
    std::string error;
    PanelDriver& driver = rule.driver();
    ASSERT_EQ(driver.Type("attr", "From", &error), B_OK) << error;
    // "attr#2" means the second control of that name, here the pattern.
    ASSERT_EQ(driver.Type("attr#2", "*@example.org", &error), B_OK) << error;
    ASSERT_EQ(driver.Choose("do_what", "Set Flags To", &error), B_OK) << error;
    ASSERT_EQ(driver.Type("arg", "urgent", &error), B_OK) << error;
    BMessage archived;
    rule.Archive(&archived);
    EXPECT_EQ(archived.FindInt32("do_what"), 1);
    EXPECT_STREQ(archived.FindString("attribute"), "From");
    EXPECT_STREQ(archived.FindString("regex"), "*@example.org");
    EXPECT_STREQ(archived.FindString("argument"), "urgent");

    // "Delete Message" keeps the text, disabled, and still stores it.
    ASSERT_EQ(driver.Choose("Then", "Delete Message", &error), B_OK) << error;
    // The driver refuses to type into a disabled control, so the text stays "urgent".
    EXPECT_EQ(driver.Type("arg", "other", &error), B_NOT_ALLOWED);
    rule.Archive(&archived);
    EXPECT_EQ(archived.FindInt32("do_what"), 2);
    EXPECT_STREQ(archived.FindString("argument"), "urgent");
}

// The cases that the panel's design leaves open.
TEST_F(RulePanelTest, ReplyWithNoAccountMarkedStoresNoChain) {
    BMessage settings;
    settings.AddInt32("do_what", 3);
    settings.AddInt32("argument", 42); // matches no outbound chain
    rule.Make(settings);
    EXPECT_EQ(rule.madeOutput(), "Chain: 42\n");
    rule.Show();
    // An unknown id is not replaced by some other account; the menu is left without a mark.
    EXPECT_EQ(Account()->Menu()->FindMarked(), nullptr);
    EXPECT_STREQ(Account()->MenuItem()->Label(), "<Choose Account>");
    BMessage archived;
    EXPECT_EQ(rule.Archive(&archived), "foo!");
    EXPECT_EQ(archived.FindInt32("do_what"), 3);
    // With no account marked there is no id to store. The filter then reports the rule as having
    // no "argument" and does not act on it.
    EXPECT_FALSE(archived.HasData("argument", B_ANY_TYPE));
}

TEST_F(RulePanelTest, ReplyWithoutAStoredChainReadsChainZero) {
    BMessage settings;
    settings.AddInt32("do_what", 3);
    settings.AddString("argument", "/not/a/chain");
    rule.Make(settings);
    // The text under "argument" cannot be read as an int32, so the id falls back to 0 and not to
    // the -1 of the other actions.
    EXPECT_EQ(rule.madeOutput(), "Chain: 0\n");
}

TEST_F(RulePanelTest, ArchiveBeforeTheFirstAttachWritesTheStoredAction) {
    struct Case {
        int32 stored;
        int32 archived;
    };
    // Before the first attach there is no mark in the action menu to read, so the stored number is
    // used. 0 and 4 are the ends of the valid range and are kept; 7 is beyond it and becomes -1.
    for (Case c : {Case{0, 0}, Case{4, 4}, Case{7, -1}}) {
        SCOPED_TRACE(c.stored);
        // Each case needs a panel of its own that has never been attached.
        LoadedPanel unattached("Rule Sieve");
        BMessage settings;
        settings.AddInt32("do_what", c.stored);
        settings.AddString("argument", "/x");
        unattached.Make(settings);
        BMessage archived;
        EXPECT_EQ(unattached.Archive(&archived), "");
        EXPECT_EQ(archived.FindInt32("do_what"), c.archived);
        EXPECT_STREQ(archived.FindString("argument"), "/x");
    }

    BMessage reply;
    reply.AddInt32("do_what", 3);
    reply.AddInt32("argument", 9);
    rule.Make(reply);
    BMessage archived;
    EXPECT_EQ(rule.Archive(&archived), "foo!");
    // The account menu already exists and has its mark before any window is involved, so the chain
    // id survives.
    EXPECT_EQ(archived.FindInt32("argument"), 9);
}

TEST_F(RulePanelTest, AStoredActionBeyondTheMenuMarksNothing) {
    BMessage settings;
    // The five items have the indexes 0 to 4, so 5 is the first value past the end.
    settings.AddInt32("do_what", 5);
    rule.Make(settings);
    rule.Show();
    EXPECT_EQ(Action()->Menu()->FindMarked(), nullptr);
    ASSERT_NE(Argument(), nullptr);
    // As with no stored action, the panel falls back to the argument field with its browse button
    // disabled.
    EXPECT_EQ(Argument()->Parent(), rule.panel());
    EXPECT_FALSE(Browse()->IsEnabled());
    BMessage archived;
    rule.Archive(&archived);
    // The unusable number is not written back: Archive takes the action from the mark, and there
    // is none.
    EXPECT_EQ(archived.FindInt32("do_what"), -1);
}

// Run under the sanitizers, these show that the control not shown, and the account menu of a
// panel never attached, are released with the panel.
TEST_F(RulePanelTest, PanelsGoWithEverythingTheyMade) {
    {
        LoadedPanel never("Rule Sieve");
        // This panel goes away without having been attached, so its account menu never had a
        // parent to delete it.
        ASSERT_NE(never.Make(BMessage()), nullptr);
    }
    {
        LoadedPanel replying("Rule Sieve");
        BMessage settings;
        settings.AddInt32("do_what", 3);
        settings.AddInt32("argument", 7);
        replying.Make(settings);
        replying.Show();
        // In this panel the argument field is the detached one, so deleting the panel's children
        // does not reach it.
        EXPECT_EQ(replying.Find<BView>("arg"), nullptr);
    }
    rule.Make(BMessage());
    rule.Show();
    EXPECT_EQ(Account(), nullptr); // made, but not a child
}

TEST_F(RulePanelTest, PreferredSizeIgnoresTheFont) {
    rule.Make(BMessage());
    BFont big;
    big.SetSize(30);
    // At size 30 any width or height measured from the font would come out different.
    rule.panel()->SetFont(&big);
    float width = 0;
    float height = 0;
    rule.panel()->GetPreferredSize(&width, &height);
    EXPECT_EQ(width, 260);
    // The height asked for is 55, although the frame made by the constructor is 85 high.
    EXPECT_EQ(height, 55);
}

} // namespace
