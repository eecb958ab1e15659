// A stage as a chain listing shows it: its add-on's one-line summary of the stage's settings.
#pragma once

#include <string>
#include <vector>

#include "mailkit/chain/chain_config.h"

struct StageSummary {
    bool loaded = false;   // the add-on's module was found and loaded
    std::string loadError; // why not, when not loaded
    bool hasText = false;  // the module gave a summary
    std::string text;
    bool neverActs = false; // the module's check says the stage never acts
    std::string whyNot;     // and why
};

// Loads the stage's add-on from `searchPath` and asks it for the summary and whether the stage
// can ever act.
StageSummary SummarizeStage(const ChainStageConfig& stage,
                            const std::vector<std::string>& searchPath);

// The names of the add-ons installed on `searchPath` (modules that load), sorted, each once
// (the first folder that holds a name wins, as for loading).
std::vector<std::string> InstalledAddons(const std::vector<std::string>& searchPath);
