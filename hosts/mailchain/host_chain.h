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

// Where the notices of a run go. Alerts shown without a desktop go to the user's log, and also
// to standard error with -v. With `warnings`, the attribute warnings go to the user's log too
// unless -v: a delivery agent that files its message writes nothing on standard error, where
// its caller would take it for a failure and deliver the message again.
void SendNotices(const RunFlags& flags, bool warnings);

class FilingStage;

// A runner for the chain `config` with every stage started (after saying what ChainWarnings
// finds in it, where SendNotices sends warnings) and, for an inbound chain, the
// filing stage after them (also in `filing` when given); null with `error` set when a stage
// cannot start.
std::unique_ptr<ChainRunner> StartChain(const ChainConfig& config, std::string* error,
                                        FilingStage** filing = nullptr);

// Prints the header fields that travelled with a message (for --show-headers), one a line as
// "NAME" 'TYPE' [INDEX] = VALUE, under "Headers of LABEL:"; pointer fields are left out.
void PrintHeaders(const std::string& label, const MessageResult& result);
