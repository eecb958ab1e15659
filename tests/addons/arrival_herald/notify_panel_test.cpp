// The notification panel, made by the loaded "Arrival Herald" module.
#include <gtest/gtest.h>

#include "platform/interface/menu_field.h"
#include "tests/common/panel_fixture.h"

using paneltest::ChildNames;
using paneltest::LoadedPanel;

namespace {

// Menu order, which is also bit order: entry i stands for bit 1 << i of the stored value. 0x05
// therefore marks entries 0 and 2, Beep and Keyboard LEDs.
const char* const kLabels[] = {"Beep",          "Alert",        "Keyboard LEDs",
                               "Central Alert", "Central Beep", "Log Window"};

// Holds one loaded module per test. Make or MakeWith must run first, since the other helpers look
// into the panel they build.
class NotifyPanelTest : public testing::Test {
  protected:
    BView* Make(const BMessage& settings) {
        BView* panel = herald.Make(settings);
        EXPECT_EQ(herald.madeOutput(), "");
        return panel;
    }
    BView* MakeWith(int32 bits) {
        BMessage settings;
        settings.AddInt32("notification_method", bits);
        return Make(settings);
    }
    BMenuField* Field() { return herald.Find<BMenuField>("notify"); }
    // One character per item in menu order, so a whole selection compares as one string: 0x05
    // reads "x-x---".
    std::string Marks() {
        std::string marks;
        for (int32 i = 0; i < Field()->Menu()->CountItems(); i++)
            marks += Field()->Menu()->ItemAt(i)->IsMarked() ? 'x' : '-';
        return marks;
    }
    // Archives into a fresh message, so the count of 1 proves that the panel writes its own key
    // and nothing beside it.
    int32 Archived() {
        BMessage archived;
        EXPECT_EQ(herald.Archive(&archived), "");
        EXPECT_EQ(archived.CountNames(B_ANY_TYPE), 1);
        return archived.FindInt32("notification_method");
    }

    LoadedPanel herald{"Arrival Herald"};
};

TEST_F(NotifyPanelTest, ConstructionBuildsOneMenuField) {
    BView* panel = Make(BMessage());
    ASSERT_NE(panel, nullptr);
    EXPECT_STREQ(panel->Name(), "notifier_config");
    EXPECT_EQ(panel->ResizingMode(), 0x1212u);
    EXPECT_EQ(panel->Flags(), 0u);
    EXPECT_EQ(panel->ViewColor(), ui_color(B_PANEL_BACKGROUND_COLOR));
    EXPECT_EQ(ChildNames(panel), std::vector<std::string>{"notify"});

    BMenuField* field = Field();
    ASSERT_NE(field, nullptr);
    EXPECT_STREQ(field->Label(), "Method:");
    EXPECT_EQ(field->ResizingMode(), 0x1212u);
    EXPECT_EQ(field->Flags(), 0x22000000u);
    // Made at (5, 2, 250, 14 + 8), then resized to its preferred size: "Method:" + 5 as the
    // divider, an empty label, 20 for the button; line height + 6 high.
    EXPECT_EQ(field->Frame(), BRect(5, 2, 5 + 47 + 0 + 20, 22));
    // Both numbers start from 42 for the label. The frame's width takes 42 + 5 = 47, while the
    // divider itself sits one further, at 48.
    EXPECT_EQ(field->Divider(), 42 + 6);
    // The panel took its preferred size: 258 by the field's height + 8.
    EXPECT_EQ(panel->Frame(), BRect(0, 0, 258, 28));

    BMenu* menu = field->Menu();
    EXPECT_STREQ(menu->Name(), "");
    // Several methods can be on together, so the menu must not clear one mark when another is set.
    // Nor may it copy a single marked item's label to the field, which shows the marked names
    // joined.
    EXPECT_FALSE(menu->IsRadioMode());
    EXPECT_FALSE(menu->IsLabelFromMarked());
    EXPECT_EQ(menu->Layout(), B_ITEMS_IN_COLUMN);
    // Fatal on a mismatch, because the loops below index six items.
    ASSERT_EQ(menu->CountItems(), 6);
    for (int32 i = 0; i < 6; i++) {
        BMenuItem* item = menu->ItemAt(i);
        EXPECT_STREQ(item->Label(), kLabels[i]);
        ASSERT_NE(item->Message(), nullptr);
        // The same number as 'nomt', the constant that a later test posts by hand.
        EXPECT_EQ(item->Command(), 0x6e6f6d74u);
        // The stored message has no fields. The "source" and "index" seen in the toggle test are
        // added when an item is invoked.
        EXPECT_TRUE(item->Message()->IsEmpty());
        EXPECT_EQ(item->Shortcut(), 0);
        EXPECT_EQ(item->Target(), nullptr); // until the panel is attached
    }
    // Showing attaches the panel to a window, and from then on the items send their messages to
    // the panel.
    herald.Show();
    for (int32 i = 0; i < 6; i++)
        EXPECT_EQ(menu->ItemAt(i)->Target(), panel);
}

TEST_F(NotifyPanelTest, SettingsInArchiveOut) {
    // `present` keeps a missing key apart from a stored zero; `stored` is unused when it is false.
    struct Case {
        const char* what;
        bool present;
        int32 stored;
        const char* marks;
        const char* label;
        int32 archived;
    };
    // Bits above the six methods are dropped: 0x7FFFFFC2 & 0x3F is 0x02, Alert alone. A negative
    // value is not masked that way, since -8 & 0x3F would be 0x38, the last three items; it gives
    // Beep alone and is archived as 1.
    const Case cases[] = {
        {"beep and LEDs", true, 0x05, "x-x---", "Beep + Keyboard LEDs", 0x05},
        {"no key", false, 0, "------", "none", 0},
        {"zero", true, 0, "------", "none", 0},
        {"all six", true, 0x3F, "xxxxxx",
         "Beep + Alert + Keyboard LEDs + Central Alert + Central Beep + Log Window", 0x3F},
        {"bits above 0x20", true, 0x7FFFFFC2, "-x----", "Alert", 0x02},
        {"negative", true, -8, "x-----", "Beep", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each row loads a panel of its own rather than using the fixture's, so no marks carry
        // over from the row before.
        LoadedPanel panel("Arrival Herald");
        BMessage settings;
        if (c.present)
            settings.AddInt32("notification_method", c.stored);
        panel.Make(settings);
        panel.Show();
        BMenuField* field = panel.Find<BMenuField>("notify");
        ASSERT_NE(field, nullptr);
        std::string marks;
        for (int32 i = 0; i < 6; i++)
            marks += field->Menu()->ItemAt(i)->IsMarked() ? 'x' : '-';
        EXPECT_EQ(marks, c.marks);
        // MenuItem() is the item that carries the field's visible text, here the marked labels
        // joined with " + " in menu order, or "none".
        EXPECT_STREQ(field->MenuItem()->Label(), c.label);
        BMessage archived;
        EXPECT_EQ(panel.Archive(&archived), "");
        EXPECT_EQ(archived.FindInt32("notification_method"), c.archived);
    }
}

// The second message (what the host knows of the chain) plays no part: a metadata message that
// holds every name the panel could mistake for its own leaves the panel as its settings say.
TEST_F(NotifyPanelTest, TheSecondMessageIsIgnored) {
    // The two values differ in what they mark: settings give Alert alone, while metadata would
    // mark all six if it were read.
    BMessage settings;
    settings.AddInt32("notification_method", 0x02);
    BMessage metadata;
    metadata.AddInt32("notification_method", 0x3F);
    metadata.AddString("chain", "Home");
    metadata.AddInt32("chain_id", 7);
    metadata.AddString("path", "/tmp/queue");
    BView* panel = herald.Make(settings, metadata);
    ASSERT_NE(panel, nullptr);
    herald.Show();
    EXPECT_EQ(Marks(), "-x----");
    EXPECT_STREQ(Field()->MenuItem()->Label(), "Alert");
    EXPECT_EQ(Archived(), 0x02);
}

// Starts at 0x05. The first choice of Alert adds 0x02 and gives 0x07, and the second takes it away
// again.
TEST_F(NotifyPanelTest, ChoosingAnItemTogglesIt) {
    MakeWith(0x05);
    herald.Show();
    std::string error;
    // The panel prints each toggle message it receives, so the output is captured around the
    // choice.
    testing::internal::CaptureStdout();
    ASSERT_EQ(herald.driver().Toggle("notify", "Alert", &error), B_OK) << error;
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Marks(), "xxx---");
    EXPECT_STREQ(Field()->MenuItem()->Label(), "Beep + Alert + Keyboard LEDs");
    EXPECT_EQ(Archived(), 0x07);
    // The message as it came, with the item that sent it.
    EXPECT_EQ(printed.rfind("BMessage('nomt') {\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("\"source\" 'PNTR'"), std::string::npos) << printed;
    // Index 1 is Alert's place in the menu.
    EXPECT_NE(printed.find("\"index\" 'LONG' [0] = 1"), std::string::npos) << printed;

    // A second capture can start because the first was ended above. The field is now named by its
    // label without the colon, which the driver accepts as well as the view's name.
    testing::internal::CaptureStdout();
    ASSERT_EQ(herald.driver().Toggle("Method", "Alert", &error), B_OK) << error;
    // The text is not needed here, but the capture still has to be ended.
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(Marks(), "x-x---");
    EXPECT_STREQ(Field()->MenuItem()->Label(), "Beep + Keyboard LEDs");
}

TEST_F(NotifyPanelTest, AToggleWithoutASourceIsPrintedAndIgnored) {
    MakeWith(0x01);
    herald.Show();
    BMessage bare('nomt');
    testing::internal::CaptureStdout();
    ASSERT_EQ(herald.driver().Window()->PostMessage(&bare, herald.panel()), B_OK);
    // Posting only queues the message, so the loop has to run before its effect can be judged.
    // Settling between the two posts also keeps their printed order plain.
    herald.driver().Settle();
    BMessage foreign('nomt');
    // The address of a local int is not null yet belongs to no menu item, so a null check alone
    // would not reject it.
    int unrelated = 0;
    foreign.AddPointer("source", &unrelated);
    ASSERT_EQ(herald.driver().Window()->PostMessage(&foreign, herald.panel()), B_OK);
    herald.driver().Settle();
    fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    // rfind with position 0 tests for a prefix. The bare message comes first and prints no fields
    // between its braces.
    EXPECT_EQ(printed.rfind("BMessage('nomt') {\n}\n", 0), 0u) << printed;
    EXPECT_NE(printed.find("\"source\" 'PNTR'"), std::string::npos) << printed;
    // Still the 0x01 it was built with: neither message changed a mark.
    EXPECT_EQ(Marks(), "x-----");
}

TEST_F(NotifyPanelTest, ArchiveReplacesTheStoredValue) {
    // 0x12 is bits 1 and 4, Alert and Central Beep.
    MakeWith(0x12);
    herald.Show();
    BMessage into;
    into.AddInt32("notification_method", 0x3F);
    into.AddString("other", "kept");
    EXPECT_EQ(herald.Archive(&into), "");
    int32 count = 0;
    type_code type = 0;
    ASSERT_EQ(into.GetInfo("notification_method", &type, &count), B_OK);
    EXPECT_EQ(type, B_INT32_TYPE);
    // FindInt32 reads the first value, so an appended one would show as a count of 2 with 0x3F
    // still in front.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(into.FindInt32("notification_method"), 0x12);
    EXPECT_STREQ(into.FindString("other"), "kept");

    // A value of the wrong type under the key gives way to the int32.
    BMessage wrong;
    // Same key but a string, so replacing values of type int32 alone would leave it in place.
    wrong.AddString("notification_method", "Beep");
    herald.Archive(&wrong);
    ASSERT_EQ(wrong.GetInfo("notification_method", &type, &count), B_OK);
    EXPECT_EQ(type, B_INT32_TYPE);
    EXPECT_EQ(wrong.FindInt32("notification_method"), 0x12);
}

// The width stays at 258 and the height is the field's own height plus 8, whatever font the panel
// is given.
TEST_F(NotifyPanelTest, PreferredSizeFollowsTheFieldNotTheFont) {
    BView* panel = MakeWith(0);
    BFont big;
    big.SetSize(24);
    panel->SetFont(&big);
    float width = 0;
    float height = 0;
    panel->GetPreferredSize(&width, &height);
    EXPECT_EQ(width, 258);
    EXPECT_EQ(height, 20 + 8);
    // The field grows from 67 to 100 wide and from 20 to 31 high. Only the height reaches the
    // preferred size, as 31 + 8 = 39.
    Field()->ResizeTo(100, 31);
    panel->GetPreferredSize(&width, &height);
    EXPECT_EQ(width, 258);
    EXPECT_EQ(height, 31 + 8);
}

} // namespace
