// PanelSession: one open panel of `mailprefs serve`. The panel lives in its own window, driven
// by a PanelDriver on a thread of its own (a running looper): every call on the panel, from
// making it to deleting it, happens on that thread, while web requests come on others.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "hosts/mailprefs/panel/panel_driver.h"
#include "mailkit/chain/addon_loader.h"
#include "mailkit/chain/chain_config.h"
#include "platform/app/looper.h"

class PanelSession : public BLooper {
  public:
    PanelSession();
    // Deletes the panel and its window on the session's thread, then stops the thread.
    ~PanelSession() override;

    // Loads the stage's add-on and makes its panel from the stage's settings and the chain's
    // metadata; on failure the reason is in `error`.
    status_t Open(const ChainConfig& chain, int32 position, std::string* error);

    // Runs `work` with the driver on the session's thread and waits for it to finish.
    void Do(const std::function<void(PanelDriver&)>& work);

    // Archives the panel and saves the settings into the chain file, after checking that the
    // stage is still where it was when the panel was opened. A saved stage that its add-on says
    // never acts gets the reason in `warning` (NeverActsWarning), else it is emptied.
    status_t Save(std::string* error, std::string* warning);

    const std::string& ChainFile() const { return fChainFile; }
    const std::string& ChainName() const { return fChainName; }
    const std::string& Addon() const { return fAddon; }
    int32 Position() const { return fPosition; }
    // The stage has moved in the chain (by the chains page).
    void SetPosition(int32 position) { fPosition = position; }
    // The chain was renamed (by the chains page).
    void SetChainName(const std::string& name) { fChainName = name; }

    // What the last action said (an edit's refusal, "saved ..."), shown with the panel, and
    // the style it is shown in ("message", "message warning", "error").
    std::string message;
    std::string messageClass = "message";
    // Whether the panel was changed (a text typed, a click) since it was opened or saved.
    bool unsaved = false;

    void MessageReceived(BMessage* message) override;

  private:
    // Runs a plain function on the session's thread and waits.
    void RunHere(const std::function<void()>& work);

    std::unique_ptr<AddonModule> fModule;
    std::unique_ptr<PanelDriver> fDriver;
    BMessage fSettings; // what the panel was made from; Archive starts from a copy
    std::string fChainFile;
    std::string fChainName;
    std::string fAddon;
    int32 fPosition = 0;
};
