#include "hosts/mailchain/host_chain.h"

#include <cstdio>

#include "hosts/mailchain/command.h"
#include "mailkit/chain/filing_stage.h"
#include "platform/support/printable_text.h"

bool TakeRunFlags(std::vector<std::string>* args, RunFlags* flags, std::string* error,
                  bool showHeaders) {
    std::vector<std::string> rest;
    bool options = true;
    for (const std::string& arg : *args) {
        if (options && arg == "--") {
            options = false;
        } else if (options && showHeaders && arg == "--show-headers") {
            flags->showHeaders = true;
        } else if (options && (arg == "-v" || arg == "--verbose")) {
            flags->verbose = true;
        } else if (options && arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option " + arg;
            return false;
        } else {
            rest.push_back(arg);
        }
    }
    args->swap(rest);
    return true;
}

std::unique_ptr<FilingStage> MakeFilingStage() {
    return std::make_unique<FilingStage>(
        [](const std::string& filedPath, const std::string& sourcePath) {
            PrintError("filed " + filedPath + ", but cannot remove " + sourcePath);
        });
}

std::unique_ptr<ChainRunner> StartChain(const ChainConfig& config, std::unique_ptr<HostStage> host,
                                        std::string* error) {
    auto runner = std::make_unique<ChainRunner>(config);
    if (runner->Init(error) != B_OK)
        return nullptr;
    if (host)
        runner->SetHostStage(std::move(host));
    return runner;
}

std::unique_ptr<ChainRunner> StartChain(const ChainConfig& config, std::string* error,
                                        FilingStage** filing) {
    std::unique_ptr<FilingStage> stage;
    if (config.direction == ChainDirection::kInbound) {
        stage = MakeFilingStage();
        if (filing)
            *filing = stage.get();
    }
    return StartChain(config, std::move(stage), error);
}

void PrintHeaders(const std::string& label, const MessageResult& result) {
    std::string text = result.headers.ToString();
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    fprintf(stdout, "Headers of %s:\n%s", PrintableText(label).c_str(), text.c_str());
    fflush(stdout);
}
