// mailchain queue CHAIN: puts one outgoing message, read on standard input, into the queue
// folder of an outbound chain, as a mail program hands a message to its transfer agent.
#include <unistd.h>

#include "hosts/mailchain/command.h"
#include "hosts/mailchain/host_chain.h"
#include "mailkit/chain/chain_store.h"
#include "mailkit/chain/outbound_queue.h"
#include "mailkit/mail_status.h"
#include "mailkit/query/index_batch.h"

namespace {

const char kQueueUsage[] = "usage: mailchain queue [-v] CHAIN";

int Queue(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    RunFlags flags;
    std::string error;
    if (!TakeRunFlags(&args, &flags, &error, false) || args.size() != 1) {
        PrintError(error.empty() ? kQueueUsage : error);
        return kExitUsage;
    }

    // Whatever stops the message here, the sender still has it: the status asks it to try again.
    ChainConfig config;
    if (FindChainConfig(args[0].c_str(), &config, &error) != B_OK) {
        PrintError("not queued: " + error);
        return kExitTempFail;
    }
    if (config.direction != ChainDirection::kOutbound) {
        PrintError("not queued: chain \"" + config.name +
                   "\" is inbound; queue takes an outbound chain");
        return kExitTempFail;
    }
    std::string queued;
    status_t status = QueueMessage(STDIN_FILENO, ChainQueueDir(config), &queued, &error);
    if (status != B_OK) {
        PrintError("not queued: " + error);
        return status == B_MAIL_INVALID_MAIL ? kExitCantCreate : kExitTempFail;
    }
    IndexBatch().Filed(queued); // the mail index takes it, when it holds the queue
    if (flags.verbose)
        PrintError("queued " + queued);
    return kExitOK;
}

MailchainCommand gQueue({"queue", "[-v] CHAIN", "queue one outgoing message read on standard input",
                         Queue});

} // namespace
