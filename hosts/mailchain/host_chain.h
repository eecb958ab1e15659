// What the commands that run a chain share: where their notices go, and showing what
// travelled with each message.
#pragma once

#include <memory>
#include <string>

#include "hosts/mailchain/command.h"
#include "mailkit/chain/chain_runner.h"

// Where the notices of a run go. Alerts shown without a desktop go to the user's log, and also
// to standard error with -v. With `warnings`, the attribute warnings go to the user's log too
// unless -v: a delivery agent that files its message writes nothing on standard error, where
// its caller would take it for a failure and deliver the message again.
void SendNotices(const RunFlags& flags, bool warnings);

// Says what ChainWarnings finds in `config`, each line "warning: ...": in the user's log where
// SendNotices sent the attribute warnings, else on standard error.
void SayChainWarnings(const ChainConfig& config);

// A runner for the chain `config` with every stage started and `host` as the last stage (null:
// none); null with `error` set when a stage cannot start. What CommandCall::StartChain starts
// with, and the delivery service's runners, which file through a stage of its own.
std::unique_ptr<ChainRunner> StartChain(const ChainConfig& config, std::unique_ptr<HostStage> host,
                                        std::string* error);

// Prints the header fields that travelled with a message (for --show-headers), one a line as
// "NAME" 'TYPE' [INDEX] = VALUE, under "Headers of LABEL:"; pointer fields are left out.
void PrintHeaders(const std::string& label, const MessageResult& result);
