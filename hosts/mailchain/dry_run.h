// The dry run of deliver and run (--dry-run): every stage of the chain runs on a private copy
// of each message, and the chain's own last stage only works out where the message would go.
// Nothing is filed, moved, deleted or announced: a message's callbacks hear B_CANCELED (it
// was not filed), so no stage counts it as new mail, and the copy is removed after the run.
// What each stage decided is printed on standard output, taken from the stage itself: its
// answer, the "DESTINATION" and "STATUS" it left in the header message, the attributes it
// wrote on the copy and the texts it showed.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "mailkit/chain/chain_runner.h"

struct DryRunVerdict {
    MessageOutcome outcome = MessageOutcome::kFailed; // what the real run would give
    std::string reason;                               // why it would not be filed
    bool empty = false;                               // refused: the input held nothing
};

class WouldFileStage;

class DryRun {
  public:
    // The chain's stages, started; null with `error` set when one cannot start.
    static std::unique_ptr<DryRun> Start(const ChainConfig& config, std::string* error);
    ~DryRun();
    DryRun(const DryRun&) = delete;
    DryRun& operator=(const DryRun&) = delete;

    // Copies what `fd` holds, from its position to its end, into a private file of the chain's
    // spool folder, runs the chain over the copy and prints the report of the message that
    // `label` names. With `refuseEmpty` an empty input is refused before the chain runs, as a
    // delivery refuses it.
    DryRunVerdict Run(int fd, const std::string& label, bool refuseEmpty);

  private:
    DryRun() = default;
    void Observe(int32 index, const std::string& addon, status_t answer,
                 const ChainMessage& message);

    std::string fSpoolDir;
    int fReported = 0;
    std::unique_ptr<ChainRunner> fRunner;
    WouldFileStage* fWouldFile = nullptr; // owned by the runner
    std::vector<std::string> fSummaries;  // each stage's summary, or empty
    std::vector<std::string> fShown;      // texts shown by the stage that runs
    BMessage fHeaders;                    // the header message before the stage that runs
    BMessage fAttributes;                 // the copy's attributes before it
};

// deliver --dry-run: the message on standard input through `config`. The exit status is the one
// the delivery would have.
int DeliverDryRun(const ChainConfig& config);

// run --dry-run: each message file that `next` gives through `config`, opened without following
// a link. The exit status is the one the run would have, counting `failures` already reported.
int RunDryRun(const ChainConfig& config, const std::function<bool(std::string* file)>& next,
              int failures);
