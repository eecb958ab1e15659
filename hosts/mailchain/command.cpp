/*
 * Wraps each command's run function in the checks its MailchainCommandInfo asks for. Constructing
 * a MailchainCommand registers a ProgramCommand that leads to RunMailchainCommand, which takes out
 * the options, counts the arguments, prepares, and finds the chain before it hands over the
 * CommandCall. A command that needs a runner then asks that call for one. When a chain cannot be
 * found or started, Refuse prints the reason and picks the status.
 */
#include "hosts/mailchain/command.h"

#include "hosts/mailchain/host_chain.h"
#include "mailkit/chain/chain_runner.h"
#include "mailkit/chain/chain_store.h"
#include "mailkit/chain/filing_stage.h"

namespace {

// Takes the command's options out of `args`. False, with `error` set, for an unknown option.
bool TakeFlags(CommandOptions options, bool dryRun, std::vector<std::string>* args, RunFlags* flags,
               std::string* error) {
    // With kNone the list stays untouched, so "--" and words such as "-x" count as plain
    // arguments.
    if (options == CommandOptions::kNone)
        return true;
    std::vector<std::string> rest;
    bool open = true;
    for (const std::string& arg : *args) {
        if (open && arg == "--") {
            open = false;
        } else if (open && options == CommandOptions::kVerboseAndHeaders &&
                   arg == "--show-headers") {
            flags->showHeaders = true;
        } else if (open && dryRun && arg == "--dry-run") {
            flags->dryRun = true;
        } else if (open && (arg == "-v" || arg == "--verbose")) {
            flags->verbose = true;
        } else if (open && arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            // Also reached by a lone "-" and by whatever follows the first "--", dashes or not.
            rest.push_back(arg);
        }
    }
    args->swap(rest);
    return true;
}

// A failure before the command's own work, said as the command says its failures.
int Refuse(const char* notDone, const std::string& reason, int personStatus) {
    if (notDone == nullptr) {
        print_error(reason);
        return personStatus;
    }
    print_error(std::string(notDone) + ": " + reason);
    return kExitTempFail;
}

int RunMailchainCommand(const MailchainCommandInfo& info, const ProgramCommand& command,
                        const std::vector<std::string>& arguments) {
    CommandCall call;
    call.notDone = info.notDone;
    call.args = arguments;
    std::string error;
    size_t chainArgs = info.chain == ChainUse::kNone ? 0 : 1;
    // For deliver this is 1 + 0, and since moreArgs is false exactly one argument passes.
    size_t fewest = chainArgs + info.args;
    // TakeFlags must come first, because the counts are of what it leaves in call.args. An empty
    // error afterwards means the count was wrong.
    if (!TakeFlags(info.options, info.dryRun, &call.args, &call.flags, &error) ||
        call.args.size() < fewest || (!info.moreArgs && call.args.size() > fewest))
        return usage_error(error.empty() ? command_usage(command) : error);
    if (info.notices != CommandNotices::kUnchanged)
        SendNotices(call.flags, info.notices == CommandNotices::kAlertsAndWarnings);
    if (info.prepare != nullptr)
        info.prepare();
    if (info.chain != ChainUse::kNone) {
        if (FindChainConfig(call.args[0].c_str(), &call.config, &error) != B_OK)
            return Refuse(info.notDone, error, kExitConfig);
        bool inbound = info.chain == ChainUse::kInbound;
        // The kExitUsage below holds only where notDone is null; deliver, given an outbound chain,
        // returns kExitTempFail.
        if ((call.config.direction == ChainDirection::kInbound) != inbound)
            return Refuse(info.notDone,
                          "chain \"" + call.config.name + "\" is " +
                              (inbound ? "outbound; " : "inbound; ") + info.name + " takes an " +
                              (inbound ? "inbound" : "outbound") + " chain",
                          kExitUsage);
        call.args.erase(call.args.begin());
    }
    return info.run(call);
}

ProgramCommand MakeCommand(const MailchainCommandInfo& info) {
    ProgramCommand command{info.name, info.synopsis, info.summary, nullptr};
    // Captures copies, because info may be a temporary that is gone when the command runs. The
    // captured command still has a null run and serves only for the usage text.
    command.run = [info, command](const std::vector<std::string>& args) {
        return RunMailchainCommand(info, command, args);
    };
    return command;
}

} // namespace

std::unique_ptr<ChainRunner> CommandCall::StartChain(int* status, FilingStage** filing) const {
    std::string error;
    SayChainWarnings(config);
    std::unique_ptr<FilingStage> stage;
    if (config.direction == ChainDirection::kInbound)
        stage = std::make_unique<FilingStage>();
    // Taken before std::move empties stage; null for an outbound chain.
    FilingStage* filingStage = stage.get();
    std::unique_ptr<ChainRunner> runner = ::StartChain(config, std::move(stage), &error);
    if (!runner) {
        *status = Refuse(notDone, error, kExitConfig);
        return nullptr;
    }
    if (filing)
        *filing = filingStage;
    return runner;
}

MailchainCommand::MailchainCommand(const MailchainCommandInfo& info)
    : fRegistration(MakeCommand(info)) {}
