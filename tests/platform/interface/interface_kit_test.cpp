// The headless interface kit: the view tree and its attachment, menus and their messages, the
// fixed font.
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "platform/interface/button.h"
#include "platform/interface/menu_field.h"
#include "platform/interface/text_control.h"
#include "platform/interface/window.h"

namespace {

using Log = std::vector<std::string>;

// Logs its hooks and its destruction.
class LoggingView : public BView {
  public:
    LoggingView(const char* name, Log* log)
        : BView(BRect(0, 0, 10, 10), name, B_FOLLOW_LEFT | B_FOLLOW_TOP, 0), fLog(log) {}
    ~LoggingView() override { fLog->push_back(std::string("deleted ") + Name()); }
    void AttachedToWindow() override {
        // The suffix would show up in the expected logs if the hook ran before the view knew its
        // window.
        fLog->push_back(std::string("attached ") + Name() + (Window() ? "" : " without window"));
        // Adds a child from inside the hook, while the window is still attaching this view. The
        // pointer is cleared so that a second attachment would not add the same view again.
        if (addOnAttach != nullptr) {
            AddChild(addOnAttach);
            addOnAttach = nullptr;
        }
    }
    void AllAttached() override { fLog->push_back(std::string("all ") + Name()); }
    void DetachedFromWindow() override { fLog->push_back(std::string("detached ") + Name()); }
    // Stores a copy, because the tests look at the message after its dispatch has ended.
    void MessageReceived(BMessage* message) override { received.push_back(*message); }

    BView* addOnAttach = nullptr;
    std::vector<BMessage> received;

  private:
    // Not owned. The destructor still writes to it, so the Log must outlive the view; the tests
    // declare it before the window or root view that deletes the views.
    Log* fLog;
};

TEST(InterfaceKitTest, AttachingCallsTheViewThenEachChildThenAllAttached) {
    Log log;
    auto window = std::make_unique<BWindow>(BRect(0, 0, 100, 100), "test");
    auto* a = new LoggingView("a", &log);
    auto* b = new LoggingView("b", &log);
    auto* c = new LoggingView("c", &log);
    // Building the tree outside a window calls no hooks, so the log is still empty when a is added
    // to the window.
    b->AddChild(new LoggingView("b1", &log));
    a->AddChild(b);
    a->AddChild(c);
    // A child added by AttachedToWindow is attached once, right away.
    a->addOnAttach = new LoggingView("late", &log);
    EXPECT_EQ(a->Window(), nullptr);
    window->AddChild(a);
    // AttachedToWindow runs from parent to child, AllAttached from child to parent. "late" comes
    // second because a's hook adds it before the walk reaches b, and it is not attached again when
    // the walk gets to it as the last child.
    EXPECT_EQ(log, (Log{"attached a", "attached late", "attached b", "attached b1", "attached c",
                        "all b1", "all b", "all c", "all late", "all a"}));
    EXPECT_EQ(a->ChildAt(2)->Name(), std::string("late"));
    EXPECT_EQ(c->Window(), window.get());
    EXPECT_EQ(c->Looper(), window.get());

    log.clear();
    // RemoveSelf detaches b with everything below it but keeps b1 as its child. From here on the
    // test owns b and has to delete it.
    EXPECT_TRUE(b->RemoveSelf());
    EXPECT_EQ(log, (Log{"detached b", "detached b1"}));
    EXPECT_EQ(b->Window(), nullptr);
    EXPECT_EQ(b->ChildAt(0)->Window(), nullptr);
    EXPECT_EQ(a->FindView("b1"), nullptr);

    log.clear();
    delete b;
    // The parent is logged first since the body of its destructor runs before the BView part,
    // which deletes the children.
    EXPECT_EQ(log, (Log{"deleted b", "deleted b1"}));
    log.clear();
    window.reset(); // deletes the views still in it
    // The whole tree is detached before the first view is deleted, so each DetachedFromWindow
    // still runs on a complete view.
    EXPECT_EQ(log, (Log{"detached a", "detached c", "detached late", "deleted a", "deleted c",
                        "deleted late"}));
}

TEST(InterfaceKitTest, TheTreeIsFoundByNameAndIndex) {
    Log log;
    LoggingView root("root", &log);
    auto* first = new LoggingView("first", &log);
    auto* deep = new LoggingView("deep", &log);
    first->AddChild(deep);
    root.AddChild(first);
    auto* twin = new LoggingView("deep", &log);
    root.AddChild(twin);
    EXPECT_EQ(root.FindView("deep"), deep); // depth first
    // The search covers only what lies below the view, not the view itself.
    EXPECT_EQ(root.FindView("root"), nullptr);
    EXPECT_EQ(root.FindView(nullptr), nullptr);
    EXPECT_EQ(root.CountChildren(), 2);
    EXPECT_EQ(root.ChildAt(1), twin);
    EXPECT_EQ(root.ChildAt(2), nullptr);
    EXPECT_EQ(deep->Parent(), first);
    // A view with a parent cannot be added elsewhere.
    first->AddChild(twin);
    // The refused AddChild left twin where it was, under root.
    EXPECT_EQ(twin->Parent(), &root);
    // RemoveChild takes direct children only; deep is a grandchild, held by first.
    EXPECT_FALSE(root.RemoveChild(deep));
}

TEST(InterfaceKitTest, GeometryAndPreferredSizes) {
    BView view(BRect(10, 20, 110, 70), "v", B_FOLLOW_LEFT | B_FOLLOW_TOP, 0);
    // Bounds has the size of the frame but starts at 0, 0: 110 - 10 = 100 wide and 70 - 20 = 50
    // high.
    EXPECT_EQ(view.Bounds(), BRect(0, 0, 100, 50));
    view.MoveTo(1, 2);
    EXPECT_EQ(view.Frame(), BRect(1, 2, 101, 52));
    view.ResizeTo(30, 40);
    // Resizing keeps the left top corner, so the right edge is 1 + 30 and the bottom 2 + 40.
    EXPECT_EQ(view.Frame(), BRect(1, 2, 31, 42));

    BButton button(BRect(0, 0, 5, 5), "b", "Go", nullptr);
    button.ResizeToPreferred();
    // "Go" is two characters of 6, giving 12, plus 20 for the border; the line height of 10 + 3 +
    // 1 = 14 gets 10 more.
    EXPECT_EQ(button.Frame(), BRect(0, 0, 12 + 20, 14 + 10));
    BTextControl text(BRect(0, 0, 80, 5), "t", "Name", "x", nullptr);
    // The label "Name" takes 4 * 6 = 24 and a gap of 5. Without a label, as below, the gap goes
    // too and the divider is 0.
    EXPECT_EQ(text.Divider(), 24 + 5);
    text.ResizeToPreferred();
    // Only the height is adjusted, from 5 to 20; the width of 80 stays as given.
    EXPECT_EQ(text.Frame(), BRect(0, 0, 80, 20));
    BTextControl unlabelled(BRect(0, 0, 80, 5), "t", nullptr, "x", nullptr);
    EXPECT_EQ(unlabelled.Divider(), 0);
    EXPECT_EQ(unlabelled.Label(), nullptr);
}

TEST(InterfaceKitTest, TheFontMetricsAreFixed) {
    // Each byte is 6 wide at the default size, so three bytes make 18. An empty string and a null
    // pointer both measure 0.
    EXPECT_EQ(be_plain_font->StringWidth("If "), 18);
    EXPECT_EQ(be_plain_font->StringWidth(""), 0);
    EXPECT_EQ(be_plain_font->StringWidth(nullptr), 0);
    EXPECT_EQ(be_plain_font->StringWidth("\xc3\xa9"), 12); // bytes, not characters
    font_height height;
    be_plain_font->GetHeight(&height);
    EXPECT_EQ(height.ascent, 10);
    EXPECT_EQ(height.descent, 3);
    EXPECT_EQ(height.leading, 1);

    BView view(BRect(0, 0, 1, 1), "v", 0, 0);
    BFont font;
    view.GetFont(&font);
    EXPECT_EQ(font, *be_plain_font);
    font.SetSize(24);
    view.SetFont(&font);
    // At size 24 a byte is 12 wide, so "abc" takes 36; the line height doubles too, from 14 to 28.
    EXPECT_EQ(view.StringWidth("abc"), 36);
    view.GetFontHeight(&height);
    EXPECT_EQ(height.ascent + height.descent + height.leading, 28);
}

TEST(InterfaceKitTest, UiColors) {
    EXPECT_EQ(B_PANEL_BACKGROUND_COLOR, 1);
    rgb_color panel = ui_color(B_PANEL_BACKGROUND_COLOR);
    EXPECT_EQ(panel, (rgb_color{216, 216, 216, 255}));
    EXPECT_NE(ui_color(B_DESKTOP_COLOR), panel);
}

TEST(InterfaceKitTest, RadioMenusKeepOneMarkAndLabelTheirField) {
    auto* menu = new BPopUpMenu("<Pick>");
    auto* one = new BMenuItem("One", new BMessage('one_'));
    auto* two = new BMenuItem("Two", new BMessage('two_'));
    menu->AddItem(one);
    menu->AddItem(two);
    BMenuField field(BRect(0, 0, 100, 20), "f", "Label", menu);
    // With no item marked the field shows the name of the menu.
    EXPECT_STREQ(field.MenuItem()->Label(), "<Pick>");
    EXPECT_EQ(field.MenuItem()->Submenu(), menu);
    one->SetMarked(true);
    // Marking the second item takes the mark from the first, and the label of the field follows
    // without a call on the field.
    two->SetMarked(true);
    EXPECT_FALSE(one->IsMarked());
    EXPECT_EQ(menu->FindMarkedIndex(), 1);
    EXPECT_STREQ(field.MenuItem()->Label(), "Two");
    // A radio menu may end up with no mark at all; the label then returns to the name of the menu.
    two->SetMarked(false);
    EXPECT_EQ(menu->FindMarked(), nullptr);
    EXPECT_STREQ(field.MenuItem()->Label(), "<Pick>");

    // The two false arguments turn off radio mode and the label that follows the mark, so several
    // items can be marked at once.
    BPopUpMenu loose("", false, false);
    auto* a = new BMenuItem("A", nullptr);
    auto* b = new BMenuItem("B", nullptr);
    loose.AddItem(a);
    loose.AddItem(b);
    a->SetMarked(true);
    b->SetMarked(true);
    EXPECT_TRUE(a->IsMarked() && b->IsMarked());
    EXPECT_EQ(loose.IndexOf(b), 1);
    // RemoveItem hands the item back to the caller, who must delete it; the menu deletes only what
    // it still holds.
    EXPECT_EQ(loose.RemoveItem(0), a);
    EXPECT_EQ(a->Menu(), nullptr);
    delete a;
    EXPECT_EQ(loose.CountItems(), 1);
}

TEST(InterfaceKitTest, InvokingAnItemPostsACopyWithSourceAndIndex) {
    Log log;
    BWindow window(BRect(0, 0, 100, 100), "w");
    auto* target = new LoggingView("target", &log);
    window.AddChild(target);
    auto* menu = new BPopUpMenu("m");
    auto* first = new BMenuItem("First", new BMessage('frst'));
    auto* second = new BMenuItem("Second", new BMessage('scnd'));
    // A field of the item's own, to show that the posted copy carries it along with the added
    // "source" and "index".
    second->Message()->AddString("own", "field");
    menu->AddItem(first);
    menu->AddItem(second);
    auto* field = new BMenuField(BRect(0, 0, 100, 20), "f", "F", menu);
    window.AddChild(field);
    // Called after both items are in the menu and the target is in the window, whose queue the
    // message has to pass through.
    menu->SetTargetForItems(target);

    EXPECT_EQ(menu->InvokeItem(1), B_OK);
    EXPECT_TRUE(target->received.empty()); // handled on the window's thread, later
    // The mark is set by InvokeItem itself, not when the message is handled.
    EXPECT_TRUE(second->IsMarked());
    // The window was never run, so the test handles the queue on its own thread.
    EXPECT_EQ(window.DispatchPending(), 1);
    ASSERT_EQ(target->received.size(), 1u);
    const BMessage& got = target->received[0];
    EXPECT_EQ(got.what, 'scnd');
    EXPECT_STREQ(got.FindString("own"), "field");
    void* source = nullptr;
    ASSERT_EQ(got.FindPointer("source", &source), B_OK);
    EXPECT_EQ(source, second);
    EXPECT_EQ(got.FindInt32("index"), 1);
    EXPECT_FALSE(second->Message()->HasPointer("source")); // the item's own message is untouched

    // Disabled items and missing indexes send nothing.
    first->SetEnabled(false);
    EXPECT_EQ(menu->InvokeItem(0), B_NOT_ALLOWED);
    // The menu has two items, so 5 is past its end; this is a different error from a disabled
    // item.
    EXPECT_EQ(menu->InvokeItem(5), B_BAD_INDEX);
    first->SetEnabled(true);
    // A disabled field blocks the items of its menu even though the item itself is enabled again.
    field->SetEnabled(false);
    EXPECT_EQ(menu->InvokeItem(0), B_NOT_ALLOWED);
    // None of the three refused calls queued a message, and the mark did not move to the first
    // item either.
    EXPECT_EQ(window.DispatchPending(), 0);
    EXPECT_TRUE(second->IsMarked());
}

TEST(InterfaceKitTest, AnItemWithoutTargetGoesToItsWindow) {
    // Catches messages that are addressed to the window itself. It calls Quit in its destructor so
    // that no dispatch can reach whats or this override once they are gone.
    class RecordingWindow : public BWindow {
      public:
        RecordingWindow() : BWindow(BRect(0, 0, 10, 10), "w") {}
        ~RecordingWindow() override { Quit(); }
        void MessageReceived(BMessage* message) override { whats.push_back(message->what); }
        std::vector<uint32> whats;
    };
    RecordingWindow window;
    auto* menu = new BPopUpMenu("m");
    menu->AddItem(new BMenuItem("Chain", new BMessage(7)));
    BMenuField detached(BRect(0, 0, 10, 10), "f", nullptr, menu);
    EXPECT_EQ(menu->InvokeItem(0), B_NO_INIT); // no window to go to
    auto* shown = new BMenuField(BRect(0, 0, 10, 10), "g", nullptr, new BPopUpMenu("n"));
    shown->Menu()->AddItem(new BMenuItem("Chain", new BMessage(9)));
    window.AddChild(shown);
    EXPECT_EQ(shown->Menu()->InvokeItem(0), B_OK);
    window.DispatchPending();
    // Only 9 arrives. The message 7 was refused with B_NO_INIT because its field is in no window,
    // and it was not kept for later.
    EXPECT_EQ(window.whats, std::vector<uint32>{9});
    EXPECT_TRUE(shown->Menu()->ItemAt(0)->IsMarked());
}

TEST(InterfaceKitTest, ControlsSendTheirMessageToTheirWindowByDefault) {
    Log log;
    BWindow window(BRect(0, 0, 10, 10), "w");
    auto* button = new BButton(BRect(0, 0, 10, 10), "b", "Go", new BMessage('go__'));
    EXPECT_EQ(button->Invoke(), B_NO_INIT); // not in a window: nowhere to go
    auto* target = new LoggingView("t", &log);
    window.AddChild(target);
    window.AddChild(button);
    // Being added to a window gave the button that window as its target; an explicit SetTarget
    // then overrides it.
    EXPECT_EQ(button->Target(), &window);
    button->SetTarget(target);
    EXPECT_EQ(button->Invoke(), B_OK);
    window.DispatchPending();
    ASSERT_EQ(target->received.size(), 1u);
    void* source = nullptr;
    EXPECT_EQ(target->received[0].FindPointer("source", &source), B_OK);
    EXPECT_EQ(source, button);
    // A message to a view that left the window is dropped.
    button->Invoke();
    target->RemoveSelf();
    // The queued message was dropped when target left the window, so deleting the view next leaves
    // nothing pointing at it.
    EXPECT_EQ(window.DispatchPending(), 0);
    delete target;
}

} // namespace

namespace {

TEST(InterfaceKitTest, ARunningWindowHandlesMessagesOnItsOwnThread) {
    // Remembers the thread that handled 'thrd'. The field has no lock, so it may be read only
    // after Quit has ended the window's thread.
    class ThreadView : public BView {
      public:
        ThreadView() : BView(BRect(0, 0, 1, 1), "v", 0, 0) {}
        void MessageReceived(BMessage* message) override {
            if (message->what == 'thrd')
                handledOn = std::this_thread::get_id();
        }
        std::thread::id handledOn;
    };
    auto* view = new ThreadView;
    {
        BWindow window(BRect(0, 0, 10, 10), "w");
        window.AddChild(view);
        window.Run();
        auto* button = new BButton(BRect(0, 0, 1, 1), "b", "B", new BMessage('thrd'));
        // The window's own thread is running by now, so the view tree is changed only while
        // holding the window's lock. The first AddChild came before Run and did not need it.
        window.Lock();
        window.AddChild(button);
        button->SetTarget(view);
        window.Unlock();
        EXPECT_EQ(button->Invoke(), B_OK);
        window.Quit(); // handles what is queued, then stops the thread
        // A default id stands for no thread, so this shows that the message was handled at all.
        // Both checks stay inside the block because the window deletes the view at its end.
        EXPECT_NE(view->handledOn, std::thread::id());
        EXPECT_NE(view->handledOn, std::this_thread::get_id());
    }
}

} // namespace
