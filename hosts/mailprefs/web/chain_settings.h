// A chain's own settings as the chains page edits them (its name, its inbox or queue, the send
// command of an outbound chain), and new chains made on the page. Both are checked before
// anything is written, and written through the chain store, atomically.
#pragma once

#include <string>
#include <vector>

#include "mailkit/chain/chain_config.h"

// The send command as one line of text: words separated by spaces, a word that holds spaces,
// quotes or backslashes in double quotes, where \" and \\ stand for themselves.
std::string JoinCommandLine(const std::vector<std::string>& words);
// The words of such a line; B_BAD_VALUE, with `error` saying why, for a quote left open.
status_t SplitCommandLine(const std::string& line, std::vector<std::string>* words,
                          std::string* error);

// The chain's send command as the page shows it: empty when the chain names none (the default
// is used).
std::string SendCommandText(const ChainConfig& config);

struct ChainSettingsEdit {
    std::string file;        // the chain file, among the listed ones
    std::string name;        // the chain's new name
    std::string folder;      // its inbox (inbound) or queue (outbound)
    std::string sendCommand; // outbound: as JoinCommandLine writes it; empty for the default
};

// Checks the edit and saves the chain file; `done` says what was done.
status_t ApplyChainSettings(const ChainSettingsEdit& edit, std::string* done, std::string* error);

struct NewChain {
    std::string name;
    std::string direction; // "inbound" or "outbound"
    std::string folder;    // its inbox or queue
};

// Makes a new chain file in the chains folder, named after the chain, with the next free ID
// and the stage that a chain of its direction starts with (Header Reader, Outbox). Never
// replaces a file; `file` is the file written.
status_t MakeNewChain(const NewChain& chain, std::string* file, std::string* done,
                      std::string* error);
