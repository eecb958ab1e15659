// What the commands that run a chain share: reading the chain, starting its stages, and
// showing what travelled with each message.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mailkit/chain/chain_runner.h"

struct RunFlags {
    bool showHeaders = false;
    bool verbose = false;
};

// Takes the flags that every running command knows out of `args`: --show-headers (unless
// `showHeaders` is false: a command that shows none), --verbose. False, with `error` set, for
// an unknown option.
bool TakeRunFlags(std::vector<std::string>* args, RunFlags* flags, std::string* error,
                  bool showHeaders = true);

class FilingStage;

// The filing stage of inbound chains; it says on standard error when a filed message's
// original cannot be removed.
std::unique_ptr<FilingStage> MakeFilingStage();

// A runner for the chain `config` with every stage started and, for an inbound chain, the
// filing stage after them (also in `filing` when given); null with `error` set when a stage
// cannot start.
std::unique_ptr<ChainRunner> StartChain(const ChainConfig& config, std::string* error,
                                        FilingStage** filing = nullptr);
// The same with `host` as the last stage (null: none).
std::unique_ptr<ChainRunner> StartChain(const ChainConfig& config, std::unique_ptr<HostStage> host,
                                        std::string* error);

// Prints the header message that travelled with a message (for --show-headers).
void PrintHeaders(const std::string& label, const MessageResult& result);
