/*
 * Holds one open panel with its add-on module and runs all work on the panel in the looper's own
 * thread. A caller on another thread hands over a function through RunHere, which posts a pointer
 * to it and blocks until MessageReceived has run it. Open fills the module and the driver, Do
 * gives access to the driver, and Save writes the panel's state back to the chain file. The
 * destructor takes the same road before it ends the thread.
 */
#include "hosts/mailprefs/web/panel_session.h"

#include <future>

#include "hosts/mailprefs/panel/chain_stage.h"
#include "mailkit/chain/chain_store.h"

namespace {

enum : uint32 { kRunWork = 'pswk' };

} // namespace

PanelSession::PanelSession() : BLooper("mailprefs panel") {
    // The thread must run from the start, as Open and the destructor both wait for work done on
    // it.
    Run();
}

PanelSession::~PanelSession() {
    // The module goes last: the panel and its window hold its code.
    RunHere([this] {
        fDriver.reset();
        fModule.reset();
    });
    Quit();
}

void PanelSession::MessageReceived(BMessage* message) {
    void* work = nullptr;
    // The function lives on the stack of the thread that waits in RunHere, so it is neither copied
    // nor deleted here.
    if (message->what == kRunWork && message->FindPointer("work", &work) == B_OK) {
        (*static_cast<std::function<void()>*>(work))();
        return;
    }
    BLooper::MessageReceived(message);
}

// Must not be called from the session's own thread, which would then wait for a message that it
// alone can handle.
void PanelSession::RunHere(const std::function<void()>& work) {
    std::promise<void> done;
    std::function<void()> task = [&] {
        work();
        done.set_value();
    };
    BMessage message(kRunWork);
    message.AddPointer("work", &task);
    if (PostMessage(&message) != B_OK)
        return; // the thread has stopped: nothing runs any more
    done.get_future().wait();
}

// Without a panel `work` is not run at all, so a caller sets its result beforehand, as Save does
// with B_NO_INIT.
void PanelSession::Do(const std::function<void(PanelDriver&)>& work) {
    RunHere([&] {
        if (fDriver != nullptr)
            work(*fDriver);
    });
}

status_t PanelSession::Open(const ChainConfig& chain, int32 position, std::string* error) {
    // Positions count from 1: position 1 is stages[0].
    if (position < 1 || position > static_cast<int32>(chain.stages.size())) {
        *error = "chain \"" + chain.name + "\" has no stage " + std::to_string(position);
        return B_BAD_INDEX;
    }
    const ChainStageConfig& stage = chain.stages[static_cast<size_t>(position - 1)];
    fChainFile = chain.file;
    fChainName = chain.name;
    fAddon = stage.addon;
    fPosition = position;
    fSettings = stage.settings;
    status_t status = B_OK;
    RunHere([&] {
        // Held locally until the panel is made, so a failure leaves fModule and fDriver as they
        // were.
        auto module = std::make_unique<AddonModule>();
        BView* panel = nullptr;
        status = MakeStagePanel(chain, stage, &fSettings, module.get(), &panel, error);
        if (status != B_OK)
            return;
        fModule = std::move(module);
        fDriver = std::make_unique<PanelDriver>();
        fDriver->Show(panel);
    });
    return status;
}

status_t PanelSession::Save(std::string* error, std::string* warning) {
    BMessage archived;
    status_t status = B_NO_INIT;
    Do([&](PanelDriver& driver) { status = driver.Archive(fSettings, &archived); });
    if (status != B_OK) {
        *error = "the panel could not archive its settings: " + std::string(status_text(status));
        return status;
    }
    // The chain is read anew, so that edits made to its file while the panel was open are kept.
    ChainConfig config;
    if ((status = LoadChainConfig(fChainFile.c_str(), &config, error)) != B_OK)
        return status;
    if (!StageHolds(config, fPosition, fAddon)) {
        *error = "stage " + std::to_string(fPosition) + " of chain \"" + config.name +
                 "\" is no longer " + fAddon + "; nothing was saved (open the panel again)";
        return B_MISMATCHED_VALUES;
    }
    if ((status = SaveStageSettings(&config, fPosition, archived, error)) != B_OK)
        return status;
    // The next Save archives on top of what was just written.
    fSettings = archived;
    *warning = NeverActsWarning(*fModule, fPosition, archived);
    return B_OK;
}
