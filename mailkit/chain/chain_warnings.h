// What in a chain that loads is likely a mistake, though it runs: said by `mailchain list` and
// when a chain is loaded to run, never a reason to refuse the file.
#pragma once

#include <string>
#include <vector>

#include "mailkit/chain/chain_config.h"

// One text per problem, each naming the chain's file: a top-level key that no program reads
// (a misspelt "inbox" kept as an option), with the known key it is likely meant to be; a Rule
// Sieve stage with no Header Reader before it, whose rule sees no header field.
std::vector<std::string> ChainWarnings(const ChainConfig& config);
