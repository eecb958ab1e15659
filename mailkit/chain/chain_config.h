// A chain definition: its name, ID, direction, folders and add-ons with their settings. Where
// chain files live is in chain_paths.h, their text in chain_file.h (docs/chain-config.md gives
// the format), and loading, saving and finding them in chain_store.h.
#pragma once

#include <string>
#include <vector>

#include "platform/support/message.h"

enum class ChainDirection { kInbound, kOutbound };

// One stage of a chain: the add-on's visible name and the settings handed to it.
struct ChainStageConfig {
    std::string addon;
    BMessage settings;
};

struct ChainConfig {
    std::string name;
    int32 id = -1;
    ChainDirection direction = ChainDirection::kInbound;
    std::string inbox;                   // inbound: where messages are filed by default
    std::string queue;                   // outbound: where queued messages wait
    std::string spool;                   // deliver's spool folder; empty: DefaultSpoolDir()
    std::vector<std::string> addonPath;  // searched before the installation's add-on folder
    std::vector<std::string> recipients; // inbound: addresses whose mail `mailchain lmtp` runs here
    std::vector<ChainStageConfig> stages; // in chain order
    // Any other top-level keys, for hosts that need more (typed like settings); kept on save.
    BMessage options;

    std::string file; // the file it was loaded from or last saved to; not stored
};

// The index-th stage of the add-on `addon` in the chain, or null.
ChainStageConfig* FindChainStage(ChainConfig& config, const char* addon, int32 index = 0);
