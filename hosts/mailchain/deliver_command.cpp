// mailchain deliver CHAIN: files one message read on standard input, as a delivery agent.
#include <unistd.h>

#include "hosts/mailchain/command.h"
#include "hosts/mailchain/host_chain.h"
#include "mailkit/chain/spool.h"

namespace {

int KeptInSpool(const std::string& path, const std::string& reason) {
    PrintError("message kept in " + path + ": " + reason);
    return kExitTempFail;
}

int Deliver(const std::vector<std::string>& arguments) {
    std::vector<std::string> args = arguments;
    RunFlags flags;
    std::string error;
    if (!TakeRunFlags(&args, &flags, &error) || args.size() != 1) {
        PrintError(error.empty() ? "usage: mailchain deliver [--show-headers] CHAIN" : error);
        return kExitUsage;
    }

    // The message goes to disk before anything can fail, so that it is never lost.
    ChainConfig config;
    std::string configError;
    bool haveConfig = FindChainConfig(args[0].c_str(), &config, &configError) == B_OK;
    std::string spoolDir = haveConfig ? ChainSpoolDir(config) : DefaultSpoolDir();
    std::string spooled;
    if (SpoolMessage(STDIN_FILENO, spoolDir, &spooled, &error) != B_OK) {
        PrintError(error);
        return kExitTempFail;
    }
    if (!haveConfig)
        return KeptInSpool(spooled, configError);
    if (config.direction != ChainDirection::kInbound)
        return KeptInSpool(spooled, "chain \"" + config.name + "\" is outbound");

    std::unique_ptr<ChainRunner> runner = StartChain(config, &error);
    if (!runner)
        return KeptInSpool(spooled, error);
    MessageResult result = runner->ProcessFile(spooled.c_str());
    runner->EndRun();
    if (flags.showHeaders)
        PrintHeaders(spooled, result);

    switch (result.outcome) {
    case MessageOutcome::kDone:
        if (flags.verbose)
            PrintError("filed " + result.where);
        return kExitOK;
    case MessageOutcome::kDeleted:
        if (flags.verbose)
            PrintError("deleted by \"" + result.stage + "\"");
        return kExitOK;
    case MessageOutcome::kFailed:
        break;
    }
    return KeptInSpool(result.where.empty() ? spooled : result.where, result.reason);
}

MailchainCommand gDeliver({"deliver", "[--show-headers] CHAIN",
                           "file one message read on standard input", Deliver});

} // namespace
