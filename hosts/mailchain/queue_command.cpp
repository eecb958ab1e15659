// mailchain queue CHAIN: puts one outgoing message, read on standard input, into the queue
// folder of an outbound chain, as a mail program hands a message to its transfer agent.
#include <unistd.h>

#include "hosts/mailchain/command.h"
#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/outbound_queue.h"
#include "mailkit/mail_status.h"

namespace {

// Whatever stops the message here, the sender still has it: the status asks it to try again.
int Queue(CommandCall& call) {
    std::string queued, error;
    status_t status = QueueMessage(STDIN_FILENO, ChainQueueDir(call.config), &queued, &error);
    if (status != B_OK) {
        print_error("not queued: " + error);
        return status == B_MAIL_INVALID_MAIL ? kExitCantCreate : kExitTempFail;
    }
    if (call.flags.verbose)
        print_error("queued " + queued);
    return kExitOK;
}

const MailchainCommand kQueue({
    .name = "queue",
    .synopsis = "[-v] CHAIN",
    .summary = "queue one outgoing message read on standard input",
    .run = Queue,
    .options = CommandOptions::kVerbose,
    .chain = ChainUse::kOutbound,
    .notDone = "not queued",
});

} // namespace
