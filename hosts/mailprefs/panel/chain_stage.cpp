/*
 * Connects a chain's configuration with the panels of its add-ons. FindStage turns a key into a
 * stage and its position; MakeStagePanel loads that stage's add-on and has it build a panel from
 * the settings and ChainMetadata; SaveStageSettings writes back what the panel archived. Positions
 * count from 1 while the stages vector counts from 0, so each access subtracts one after a range
 * check.
 */
#include "hosts/mailprefs/panel/chain_stage.h"

#include <cstdlib>

#include "hosts/mailprefs/panel/panel_driver.h"
#include "mailkit/chain/addon_loader.h"
#include "mailkit/chain/chain_store.h"
#include "mailkit/chain/outbound_queue.h"

const char* DirectionText(ChainDirection direction) {
    return direction == ChainDirection::kOutbound ? "outbound" : "inbound";
}

ChainStageConfig* FindStage(ChainConfig& config, const std::string& key, int32* position,
                            std::string* error) {
    // A key of digits alone is a position and is not tried as a name. A number too large for long
    // comes back from strtol as LONG_MAX and fails the range check.
    if (!key.empty() && key.find_first_not_of("0123456789") == std::string::npos) {
        long number = strtol(key.c_str(), nullptr, 10);
        if (number < 1 || number > static_cast<long>(config.stages.size())) {
            *error = "chain \"" + config.name + "\" has no stage " + key + " (it has " +
                     std::to_string(config.stages.size()) + ")";
            return nullptr;
        }
        *position = static_cast<int32>(number);
        return &config.stages[static_cast<size_t>(number - 1)];
    }
    int nth;
    const std::string addon = SplitOrdinal(key, &nth);
    // SplitOrdinal counts from 1 and FindChainStage from 0, so "Rule Sieve#2" asks for index 1; an
    // ordinal of 0 finds nothing.
    ChainStageConfig* stage = nth >= 1 ? FindChainStage(config, addon.c_str(), nth - 1) : nullptr;
    if (stage == nullptr) {
        *error = "chain \"" + config.name + "\" has no stage \"" + key + "\"";
        return nullptr;
    }
    *position = static_cast<int32>(stage - config.stages.data()) + 1;
    return stage;
}

bool StageHolds(const ChainConfig& config, int32 position, const std::string& addon) {
    return position >= 1 && position <= static_cast<int32>(config.stages.size()) &&
           config.stages[static_cast<size_t>(position - 1)].addon == addon;
}

BMessage ChainMetadata(const ChainConfig& config) {
    BMessage metadata;
    metadata.AddString("chain", config.name.c_str());
    metadata.AddInt32("chain_id", config.id);
    metadata.AddString("direction", DirectionText(config.direction));
    if (config.direction == ChainDirection::kOutbound)
        metadata.AddString("path", ChainQueueDir(config).c_str());
    else
        metadata.AddString("inbox", config.inbox.c_str());
    return metadata;
}

status_t MakeStagePanel(const ChainConfig& chain, const ChainStageConfig& stage, BMessage* settings,
                        AddonModule* module, BView** panel, std::string* error) {
    status_t status = module->Load(stage.addon.c_str(), AddonSearchPath(chain.addonPath), error);
    if (status != B_OK)
        return status;
    instantiate_config_panel_func instantiate = module->InstantiateConfigPanel();
    if (instantiate == nullptr) {
        *error = "the add-on \"" + stage.addon + "\" has no configuration panel";
        return B_ERROR;
    }
    // The metadata lives only until this function returns, so a panel has to copy what it needs
    // later; the settings belong to the caller and last longer.
    BMessage metadata = ChainMetadata(chain);
    *panel = instantiate(settings, &metadata);
    if (*panel == nullptr) {
        *error = "the add-on \"" + stage.addon + "\" made no panel";
        return B_ERROR;
    }
    return B_OK;
}

std::string NeverActsWarning(const AddonModule& module, int32 position, const BMessage& settings) {
    std::string why;
    if (!module.NeverActs(&settings, &why))
        return "";
    return "stage " + std::to_string(position) + " (" + module.Name() + ") never acts: " + why;
}

status_t SaveStageSettings(ChainConfig* config, int32 position, const BMessage& archived,
                           std::string* error) {
    if (position < 1 || position > static_cast<int32>(config->stages.size())) {
        *error = "chain \"" + config->name + "\" has no stage " + std::to_string(position);
        return B_BAD_INDEX;
    }
    config->stages[static_cast<size_t>(position - 1)].settings = archived;
    // A copy of the path, because SaveChainConfig gets the whole config to change and the name
    // must stay valid meanwhile.
    std::string file = config->file;
    return SaveChainConfig(config, file.c_str(), error);
}
