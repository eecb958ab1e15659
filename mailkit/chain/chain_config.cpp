/*
 * Picks one of several stages that share an add-on name by counting matches down to zero.
 */
#include "mailkit/chain/chain_config.h"

ChainStageConfig* FindChainStage(ChainConfig& config, const char* addon, int32 index) {
    // A null `addon` is looked up as an empty name.
    std::string name = addon ? addon : "";
    for (ChainStageConfig& stage : config.stages) {
        if (stage.addon == name && index-- == 0)
            return &stage;
    }
    return nullptr;
}
