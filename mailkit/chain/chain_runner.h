// The chain runner: creates a chain's stages, drives each message along them in order on the
// calling thread, hands the message to the host's own last stage (filing for inbound chains),
// and calls and frees the callbacks that stages register.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "mailkit/chain/addon_loader.h"
#include "mailkit/chain/chain_config.h"
#include "mailkit/mail_filter.h"
#include "platform/storage/entry.h"
#include "platform/storage/path.h"

// One message on its road. The runner owns `io` (whatever a stage leaves there) and keeps
// `uid` alive until the message callbacks have run.
struct ChainMessage {
    ChainMessage() = default;
    ChainMessage(const ChainMessage&) = delete;
    ChainMessage& operator=(const ChainMessage&) = delete;
    ~ChainMessage() { delete io; }

    BPositionIO* io = nullptr;
    BEntry entry;
    BMessage headers;
    BPath folder;
    std::string uid;
};

// The host's stage after the last add-on: filing for inbound chains, sending for outbound ones.
class HostStage {
  public:
    virtual ~HostStage();
    virtual const char* Name() const = 0;
    // B_OK when the message has reached its end; otherwise a failure, with `reason` saying why
    // and where the message is. `where` receives the message's final place when there is one.
    virtual status_t Process(ChainMessage& message, std::string* reason, std::string* where) = 0;
};

enum class MessageOutcome {
    kDone,    // every stage and the host stage accepted it (filed, sent)
    kDeleted, // a stage asked for its deletion and it was deleted
    kFailed,  // its road stopped; it is where `where` says
};

struct MessageResult {
    status_t status = B_OK; // the message's result, as its callbacks received it
    MessageOutcome outcome = MessageOutcome::kFailed;
    std::string stage;  // the stage that stopped or deleted it; empty otherwise
    std::string reason; // for a failure: what went wrong, for the user
    std::string where;  // where the message is now (filed file, or kept file); empty if deleted
    BMessage headers;   // the header message as the last add-on left it
    uint64 held = 0;    // non-zero: its message callbacks wait for SettleMessage(held, ...)
};

// Makes a stage from its settings (an entry point or, in tests, an in-process factory).
using StageFactory = std::function<BMailFilter*(BMessage* settings, BMailChainRunner* runner)>;

class ChainRunner : public BMailChainRunner {
  public:
    explicit ChainRunner(const ChainConfig& config);
    // Ends a run still open, deletes the stages (after every callback ran), frees their
    // settings, then unloads the modules.
    ~ChainRunner() override;
    ChainRunner(const ChainRunner&) = delete;
    ChainRunner& operator=(const ChainRunner&) = delete;

    // Loads the module of every stage of the configuration and creates the stages in order.
    // `error` names the stage, the module file and the reason on failure.
    status_t Init(std::string* error);
    // Appends one stage made by `factory`; the runner keeps its own copy of `settings` alive and
    // unchanged for the stage's life. Fails when the factory gives null or InitCheck fails.
    status_t AddStage(const std::string& name, const StageFactory& factory,
                      const BMessage& settings, std::string* error);
    void SetHostStage(std::unique_ptr<HostStage> stage);
    // Where ShowMessage texts go; the default writes each as one line on standard output.
    void SetOutput(std::function<void(const std::string&)> output);

    int32 CountStages() const { return (int32)fStages.size(); }

    // Inbound: the message in the file at `path`. Stages see that file as the entry, a stream
    // open on it, and its path as uid. The file moves only when the host stage files it, and
    // goes only when a stage asks for its deletion.
    MessageResult ProcessFile(const char* path);
    // Outbound: the queued file at `queuedPath`. The first stage (the producer) gets a
    // placeholder file as entry and stream, and the queued file's full path as uid.
    MessageResult ProcessQueued(const char* queuedPath);
    // Drives a prepared message through the stages and the host stage, then calls the message
    // callbacks that were registered on its road.
    MessageResult Process(ChainMessage& message);

    // For a host stage whose acceptance becomes final later (filing deferred to a commit): the
    // message callbacks of a message that reached its end are held, and its result carries a
    // token, until SettleMessage tells how it ended. Callbacks thus hear a failure that comes
    // after the message left the stages, before the run ends.
    void SetHoldMessageCallbacks(bool hold) { fHoldMessageCallbacks = hold; }
    // Calls and frees the held message callbacks of `held` with `result`; a failure becomes the
    // run's result as any other does.
    void SettleMessage(uint64 held, status_t result);

    // Ends the run: calls the message callbacks still held with B_CANCELED, then every process
    // callback once with the run's result (B_OK, or the first failure of the run), then frees
    // it. A later message starts a new run.
    void EndRun();
    status_t RunResult() const { return fRunResult; }

    // BMailChainRunner
    BMailChain* Chain() override { return &fChain; }
    void RegisterProcessCallback(BMailChainCallback* callback) override;
    void RegisterMessageCallback(BMailChainCallback* callback) override;
    void ShowMessage(const char* text) override;

  private:
    struct Stage {
        std::string name;
        std::unique_ptr<BMessage> settings;
        BMailFilter* filter = nullptr;
    };
    using CallbackList = std::vector<BMailChainCallback*>;

    static void CallAndFree(CallbackList& list, status_t result);
    status_t CallStage(Stage& stage, ChainMessage& message);
    void DeleteStages();

    ChainConfig fConfig;
    BMailChain fChain;
    std::vector<std::unique_ptr<AddonModule>> fModules; // unloaded last
    std::vector<Stage> fStages;
    std::unique_ptr<HostStage> fHostStage;
    std::function<void(const std::string&)> fOutput;

    CallbackList fProcessCallbacks;
    CallbackList fMessageCallbacks;
    bool fHoldMessageCallbacks = false;
    std::map<uint64, CallbackList> fHeldCallbacks;
    uint64 fNextHeld = 1;
    status_t fRunResult = B_OK;
};
