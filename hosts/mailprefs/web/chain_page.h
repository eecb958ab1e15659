// The chains page of `mailprefs serve`: every chain with its folder and its stages (each with
// its add-on's summary), and the forms that add, remove, move and open stages, edit a chain's
// own settings and make a new chain.
#pragma once

#include <string>

#include "mailkit/chain/chain_config.h"

// The page's body; `message` (what the last action said, a refusal when `refused`) shows
// above the chains.
std::string ChainsBody(const std::string& message, bool refused);

// The chain whose file is `file`, among those that ListChainConfigs finds: no other file is
// ever read or written on a request's word.
status_t FindListedChain(const std::string& file, ChainConfig* config, std::string* error);

// A change to a chain's stages, as the page's forms post it.
struct StageEdit {
    std::string op;     // "add", "remove", "up" or "down"
    std::string file;   // the chain file
    int32 position = 0; // the stage, from 1 (not for "add")
    std::string addon;  // "add": the add-on to add; else the add-on the page showed there
};

// Applies the change and saves the chain file; `done` says what was done. A stage that no
// longer holds the add-on the page showed (the file changed meanwhile) is left alone.
status_t ApplyStageEdit(const StageEdit& edit, std::string* done, std::string* error);

// The question asked before a stage is removed.
std::string RemoveQuestion(const ChainConfig& config, int32 position, const std::string& addon);
// The page that asks it, for a browser without script: its form posts the removal again,
// confirmed.
std::string ConfirmRemoveBody(const StageEdit& edit);

// Where the stage at `position` is once `edit` has been applied; 0 when it was removed.
int32 PositionAfter(const StageEdit& edit, int32 position);
