/*
 * Answers two questions about an add-on known by name: whether it suits a chain's direction, from
 * a fixed table, and whether it offers a settings panel, by loading it and asking for one.
 */
#include "hosts/mailprefs/web/addon_fit.h"

#include "mailkit/chain/addon_loader.h"

bool AddonFitsDirection(const std::string& addon, ChainDirection direction) {
    static const struct {
        const char* addon;
        ChainDirection direction;
    } kOneWay[] = {{"Outbox", ChainDirection::kOutbound},
                   {"Header Reader", ChainDirection::kInbound},
                   {"Rule Sieve", ChainDirection::kInbound},
                   {"Arrival Herald", ChainDirection::kInbound}};
    for (const auto& entry : kOneWay) {
        if (addon == entry.addon)
            return direction == entry.direction;
    }
    // Add-ons outside the table fit either direction.
    return true;
}

// An add-on that fails to load counts as having no panel; the reason is dropped.
bool AddonHasPanel(const std::string& addon, const std::vector<std::string>& searchPath) {
    AddonModule module;
    std::string error;
    return module.Load(addon.c_str(), searchPath, &error) == B_OK &&
           module.InstantiateConfigPanel() != nullptr;
}
