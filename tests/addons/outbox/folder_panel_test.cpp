// The Outbox panel (the mail kit's one-path view) and the file control under it.
#include <gtest/gtest.h>

#include "mailkit/file_config_view.h"
#include "tests/common/panel_fixture.h"

using paneltest::ChildNames;
using paneltest::LoadedPanel;

namespace {

// The folder shown when neither message names one, and the text that must survive a refused pick.
const char kDefault[] = "/boot/home/mail/out";

TEST(FolderPanelTest, PathComesFromSettingsThenMetadataThenTheDefault) {
    // A null pointer means that the message has no "path" at all.
    struct Case {
        const char* what;
        const char* inSettings;
        const char* inMetadata;
        const char* shown;
    };
    const Case cases[] = {
        {"neither", nullptr, nullptr, kDefault},
        {"settings", "/var/mail/queue", nullptr, "/var/mail/queue"},
        {"metadata", nullptr, "/srv/out", "/srv/out"},
        {"both", "/var/mail/queue", "/srv/out", "/var/mail/queue"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoadedPanel outbox("Outbox");
        BMessage settings;
        BMessage metadata;
        if (c.inSettings)
            settings.AddString("path", c.inSettings);
        if (c.inMetadata)
            metadata.AddString("path", c.inMetadata);
        // The cast gives null for a missing panel and for one of another class, so one check
        // covers both.
        auto view = dynamic_cast<BMailFileConfigView*>(outbox.Make(settings, metadata));
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(outbox.madeOutput(), "");
        EXPECT_STREQ(view->Text(), c.shown);
        BMessage archived;
        outbox.Archive(&archived);
        // The path shown is the path archived, so the default is written out even though no
        // message held it.
        EXPECT_STREQ(archived.FindString("path"), c.shown);
    }
}

TEST(FolderPanelTest, TheViewIsAFolderControlNamedAfterItsKey) {
    LoadedPanel outbox("Outbox");
    auto view = dynamic_cast<BFileControl*>(outbox.Make(BMessage()));
    ASSERT_NE(view, nullptr);
    EXPECT_STREQ(view->Name(), "path");
    EXPECT_EQ(view->Flavors(), 4u);
    EXPECT_EQ(ChildNames(view), (std::vector<std::string>{"file_path", "select_file"}));
    auto path = outbox.Find<BTextControl>("file_path");
    ASSERT_NE(path, nullptr);
    EXPECT_STREQ(path->Label(), "Source Folder:");
    EXPECT_NE(outbox.Find<BButton>("select_file"), nullptr);

    // Disabling the control must carry over to its button, and enabling it must bring the button
    // back.
    view->SetEnabled(false);
    EXPECT_FALSE(view->IsEnabled());
    EXPECT_FALSE(outbox.Find<BButton>("select_file")->IsEnabled());
    view->SetEnabled(true);
    EXPECT_TRUE(outbox.Find<BButton>("select_file")->IsEnabled());
}

TEST(FolderPanelTest, ArchiveReplacesThePathAndKeepsTheRest) {
    LoadedPanel outbox("Outbox");
    BMessage settings;
    settings.AddString("path", "/old");
    outbox.Make(settings);
    outbox.Show();
    std::string error;
    // Typing changes the path after the panel was made, so the archive must come from the
    // control's present text and not from the settings it started with.
    ASSERT_EQ(outbox.driver().Type("path", "/new/queue", &error), B_OK) << error;
    BMessage into;
    into.AddString("path", "/old");
    into.AddInt32("other", 5);
    outbox.Archive(&into);
    int32 count = 0;
    type_code type = 0;
    ASSERT_EQ(into.GetInfo("path", &type, &count), B_OK);
    // An appended path would leave "/old" in front and give a count of 2.
    EXPECT_EQ(count, 1);
    EXPECT_STREQ(into.FindString("path"), "/new/queue");
    EXPECT_EQ(into.FindInt32("other"), 5);
}

TEST(FolderPanelTest, BrowsingPicksOnlyFolders) {
    quilltest::TempDir dir;
    // Something that exists but is no folder, to set beside the missing path further down.
    quilltest::WriteFile(dir / "file", "x");
    LoadedPanel outbox("Outbox");
    outbox.Make(BMessage());
    outbox.Show();
    auto view = dynamic_cast<BFileControl*>(outbox.panel());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->ChoosePath(dir.path().c_str()), B_NOT_ALLOWED); // no panel open yet

    std::string error;
    // A plain file and a missing path are refused with the same error, and the text stays as it
    // was.
    EXPECT_EQ(outbox.driver().Browse("path", dir / "file", &error), B_BAD_TYPE);
    EXPECT_STREQ(view->Text(), kDefault);
    EXPECT_EQ(outbox.driver().Browse("path", dir / "missing", &error), B_BAD_TYPE);
    // The driver accepts the button's name as well as the control's. A pick that is taken also
    // closes the file panel.
    ASSERT_EQ(outbox.driver().Browse("select_file", dir.path(), &error), B_OK) << error;
    EXPECT_STREQ(view->Text(), dir.path().c_str());
    EXPECT_FALSE(view->IsFilePanelOpen());

    view->SetEnabled(false);
    // The very folder accepted above is now refused, so the cause is the disabled state and not
    // the path.
    EXPECT_EQ(outbox.driver().Browse("path", dir.path(), &error), B_NOT_ALLOWED);
}

} // namespace
