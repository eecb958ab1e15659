// mailchain queue CHAIN: puts one outgoing message, read on standard input, into the queue
// folder of an outbound chain, as a mail program hands a message to its transfer agent.
#include <unistd.h>

#include "hosts/mailchain/command.h"
#include "mailkit/chain/outbound_queue.h"

namespace {

const char kQueueUsage[] = "usage: mailchain queue [-v] CHAIN";

int Queue(const std::vector<std::string>& arguments) {
    std::vector<std::string> args;
    bool verbose = false;
    bool options = true;
    for (const std::string& arg : arguments) {
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "-v" || arg == "--verbose")) {
            verbose = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            PrintError("unknown option " + arg);
            return kExitUsage;
        } else {
            args.push_back(arg);
        }
    }
    if (args.size() != 1) {
        PrintError(kQueueUsage);
        return kExitUsage;
    }

    // Whatever stops the message here, the sender still has it: the status asks it to try again.
    ChainConfig config;
    std::string error;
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
    if (QueueMessage(STDIN_FILENO, ChainQueueDir(config), &queued, &error) != B_OK) {
        PrintError("not queued: " + error);
        return kExitTempFail;
    }
    if (verbose)
        PrintError("queued " + queued);
    return kExitOK;
}

MailchainCommand gQueue({"queue", "[-v] CHAIN", "queue one outgoing message read on standard input",
                         Queue});

} // namespace
