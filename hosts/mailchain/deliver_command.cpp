// mailchain deliver CHAIN: files one message read on standard input, as a delivery agent.
//
// All or nothing: the status is 0 only once the message is filed (or a stage deleted it). On
// every other way out, a caught signal included, the spool file goes, so nothing of the
// message is left for a later run to take: the sender keeps it and tries again on 75.
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

#include "hosts/mailchain/command.h"
#include "hosts/mailchain/dry_run.h"
#include "hosts/mailchain/host_chain.h"
#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/chain_runner.h"
#include "mailkit/chain/delivery_log.h"
#include "mailkit/chain/spool.h"
#include "mailkit/query/index_batch.h"
#include "platform/support/termination_signals.h"

namespace {

// What the signal handler needs; changed only while the termination signals are held.
char gSpoolPath[PATH_MAX];
volatile sig_atomic_t gSpooled = 0; // gSpoolPath names this delivery's spool file
volatile sig_atomic_t gSettled = 0; // filed or deleted: the status is 0 whatever comes now

void OnTerminationSignal(int) {
    int savedErrno = errno;
    // The filing stage moves the spool file with these signals held, so the file is either
    // still here (not filed: remove it and fail) or gone (filed or deleted a moment ago: let
    // the delivery end with 0, or the sender would deliver it again).
    if (!gSettled && !(gSpooled && unlink(gSpoolPath) != 0 && errno == ENOENT))
        _exit(kExitTempFail);
    errno = savedErrno;
}

void CatchTerminationSignals() {
    sigset_t set;
    termination_signal_set(&set);
    struct sigaction action = {};
    action.sa_handler = OnTerminationSignal;
    action.sa_mask = set;
    action.sa_flags = SA_RESTART;
    for (int sig = 1; sig < NSIG; sig++) {
        struct sigaction old;
        // A signal ignored by whoever started us (nohup) stays ignored.
        if (sigismember(&set, sig) == 1 && sigaction(sig, nullptr, &old) == 0 &&
            old.sa_handler != SIG_IGN)
            sigaction(sig, &action, nullptr);
    }
}

int NotFiled(const std::string& reason) {
    print_error("message not filed: " + reason);
    return kExitTempFail;
}

// Removes the spool file (if the chain left it) and settles the outcome.
void EndSpool(SpoolFile& spool, bool settled) {
    {
        TerminationSignalHold hold;
        unlink(spool.path.c_str());
        gSpooled = 0;
        gSettled = settled;
    }
    close(spool.fd);
    spool.fd = -1;
}

// Whatever a later try could mend (the chain file, a module, the folders, the disk) is a
// temporary failure: the sender keeps the message until it is mended.
int Deliver(CommandCall& call) {
    const ChainConfig& config = call.config;
    const RunFlags& flags = call.flags;
    std::string error;
    if (flags.dryRun)
        return DeliverDryRun(config);
    int refused = kExitOK;
    std::unique_ptr<ChainRunner> runner = call.StartChain(&refused);
    if (!runner)
        return refused;

    SpoolFile spool;
    {
        TerminationSignalHold hold;
        if (CreateSpoolFile(ChainSpoolDir(config), &spool, &error) != B_OK)
            return NotFiled(error);
        if (spool.path.size() >= sizeof gSpoolPath) {
            unlink(spool.path.c_str());
            close(spool.fd);
            return NotFiled("the spool folder's path is too long: " + spool.path);
        }
        memcpy(gSpoolPath, spool.path.c_str(), spool.path.size() + 1);
        gSpooled = 1;
    }
    status_t status = FillSpoolFile(STDIN_FILENO, spool, &error);
    if (status != B_OK) {
        EndSpool(spool, false);
        if (status == B_BAD_DATA) { // the same input cannot ever give a message
            print_error(error);
            return kExitDataErr;
        }
        return NotFiled(error);
    }

    MessageResult result = runner->ProcessFile(spool.path.c_str());
    DeliveryFacts facts = ReadDeliveryFacts(
        result.headers, result.outcome == MessageOutcome::kDone ? result.where : spool.path);
    IndexBatch index; // the mail index takes the filing when this returns
    index.Outcome(spool.path, result);
    EndSpool(spool, result.outcome != MessageOutcome::kFailed);
    LogDelivery(config.name, facts, result, "filed");
    runner->EndRun();
    if (flags.showHeaders)
        PrintHeaders(result.outcome == MessageOutcome::kDone && !result.where.empty()
                         ? result.where
                         : "the delivered message",
                     result);

    switch (result.outcome) {
    case MessageOutcome::kDone:
        if (flags.verbose)
            print_error("filed " + result.where);
        return kExitOK;
    case MessageOutcome::kDeleted:
        if (flags.verbose)
            print_error("deleted by \"" + result.stage + "\"");
        return kExitOK;
    case MessageOutcome::kFailed:
        break;
    }
    return NotFiled(result.reason);
}

const MailchainCommand kDeliver({
    .name = "deliver",
    .synopsis = "[--show-headers] [--dry-run] CHAIN",
    .summary = "file one message read on standard input",
    .run = Deliver,
    .options = CommandOptions::kVerboseAndHeaders,
    .chain = ChainUse::kInbound,
    .notices = CommandNotices::kAlertsAndWarnings,
    .dryRun = true,
    .notDone = "message not filed",
    .prepare = CatchTerminationSignals,
});

} // namespace
