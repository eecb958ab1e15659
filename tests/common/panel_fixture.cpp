/*
 * Sets up what panel tests need: a temporary configuration folder with saved chains, and a panel
 * made by an add-on module. ConfigDir changes the process's environment, so code that looks up the
 * folder sees it only while the object lives. LoadedPanel loads the module when constructed; Make
 * must then succeed before Show, Archive or Find, which use the panel without a null check.
 */
#include "tests/common/panel_fixture.h"
#include "mailkit/chain/chain_store.h"

#include <cstdlib>

namespace paneltest {

ConfigDir::ConfigDir() {
    // The value is copied because a later setenv may invalidate getenv's pointer. The flag keeps a
    // variable that was unset apart from one that was set but empty.
    const char* saved = getenv("QUILLMAIL_CONFIG_DIR");
    fHadSaved = saved != nullptr;
    fSaved = saved != nullptr ? saved : "";
    setenv("QUILLMAIL_CONFIG_DIR", fDir.path().c_str(), 1);
}

ConfigDir::~ConfigDir() {
    if (fHadSaved)
        setenv("QUILLMAIL_CONFIG_DIR", fSaved.c_str(), 1);
    else
        unsetenv("QUILLMAIL_CONFIG_DIR");
}

std::string ConfigDir::ChainFile(const std::string& leaf) const {
    return fDir.path() + "/chains/" + leaf + ".toml";
}

void ConfigDir::AddChain(ChainConfig config, const std::string& leaf) {
    std::string error;
    // A failed ASSERT returns from this function only; the calling test runs on.
    ASSERT_EQ(SaveChainConfig(&config, ChainFile(leaf).c_str(), &error), B_OK) << error;
}

// By file name the IDs run 7, 3, 9, so file order and ID order differ. Only "Work Out" has a
// stage.
void ConfigDir::AddStandardChains() {
    ChainConfig work;
    work.name = "Work Out";
    work.id = 7;
    work.direction = ChainDirection::kOutbound;
    work.queue = fDir.path() + "/queue-work";
    work.stages.push_back({"Outbox", BMessage()});
    AddChain(work, "a-work");

    ChainConfig home;
    home.name = "Home";
    home.id = 3;
    home.direction = ChainDirection::kInbound;
    home.inbox = fDir.path() + "/inbox";
    AddChain(home, "b-home");

    ChainConfig lists;
    lists.name = "Lists";
    lists.id = 9;
    lists.direction = ChainDirection::kOutbound;
    lists.queue = fDir.path() + "/queue-lists";
    AddChain(lists, "c-lists");
}

LoadedPanel::LoadedPanel(const char* addon) : fDriver(std::make_unique<PanelDriver>()) {
    std::string error;
    std::string path = std::string(QUILL_ADDON_DIR) + "/" + addon;
    EXPECT_EQ(fModule.LoadFile(path.c_str(), &error), B_OK) << error;
}

LoadedPanel::~LoadedPanel() {
    // The panel is the host's; it goes before the module that made it.
    if (!fShown)
        delete fPanel;
    // Members are destroyed in reverse order, so without this the settings and metadata, whose
    // addresses the module was given, would go before the driver.
    fDriver.reset();
}

BView* LoadedPanel::Make(const BMessage& settings, const BMessage& metadata) {
    instantiate_config_panel_func instantiate = fModule.InstantiateConfigPanel();
    EXPECT_NE(instantiate, nullptr);
    // EXPECT_NE only records the failure, so the null pointer still needs its own way out.
    if (instantiate == nullptr)
        return nullptr;
    // The module gets pointers, so they point to copies that last as long as this object and not
    // to the caller's arguments, which may be temporaries.
    fSettings = settings;
    fMetadata = metadata;
    testing::internal::CaptureStdout();
    fPanel = instantiate(&fSettings, &fMetadata);
    fflush(stdout);
    fMadeOutput = testing::internal::GetCapturedStdout();
    return fPanel;
}

void LoadedPanel::Show() {
    fShown = true;
    fDriver->Show(fPanel);
}

std::string LoadedPanel::Archive(BMessage* into) {
    testing::internal::CaptureStdout();
    EXPECT_EQ(fPanel->Archive(into, true), B_OK);
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

std::vector<std::string> ChildNames(const BView* view) {
    std::vector<std::string> names;
    for (int32 i = 0; i < view->CountChildren(); i++)
        names.push_back(view->ChildAt(i)->Name());
    return names;
}

} // namespace paneltest
