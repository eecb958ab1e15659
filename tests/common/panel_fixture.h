// Shared set-up of the panel tests: a configuration folder with chain files, and a panel made by
// a loaded module and shown in a headless window as the preferences host shows it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/mailprefs/panel/panel_driver.h"
#include "mailkit/chain/addon_loader.h"
#include "mailkit/chain/chain_config.h"
#include "tests/common/testing.h"

namespace paneltest {

// Points QUILLMAIL_CONFIG_DIR at a fresh folder for the life of the object (and back after).
class ConfigDir {
  public:
    ConfigDir();
    ~ConfigDir();
    const std::string& path() const { return fDir.path(); }
    std::string ChainFile(const std::string& leaf) const;
    // Writes a chain file through the chain kit.
    void AddChain(ChainConfig config, const std::string& leaf);
    // The outbound chains "Work Out" (ID 7) and "Lists" (ID 9), and an inbound one (ID 3).
    void AddStandardChains();

  private:
    quilltest::TempDir fDir;
    std::string fSaved;
    bool fHadSaved;
};

// A loaded add-on module and the panel its instantiate_config_panel made. The panel is shown
// (attached to the driver's window) only when Show() is called.
class LoadedPanel {
  public:
    explicit LoadedPanel(const char* addon);
    ~LoadedPanel();

    // Makes the panel from `settings` (and `metadata`); the panel's standard output is captured.
    BView* Make(const BMessage& settings, const BMessage& metadata = BMessage());
    void Show();
    BView* panel() const { return fPanel; }
    PanelDriver& driver() { return *fDriver; }
    // What the panel printed while it was made.
    const std::string& madeOutput() const { return fMadeOutput; }
    // The panel's Archive into `into` as it stands, and what it printed meanwhile.
    std::string Archive(BMessage* into);

    template <typename T> T* Find(const char* name) const {
        return dynamic_cast<T*>(fPanel->FindView(name));
    }

  private:
    AddonModule fModule;
    std::unique_ptr<PanelDriver> fDriver;
    BView* fPanel = nullptr;
    bool fShown = false;
    BMessage fSettings;
    BMessage fMetadata;
    std::string fMadeOutput;
};

// Names of the children, in order.
std::vector<std::string> ChildNames(const BView* view);

} // namespace paneltest
