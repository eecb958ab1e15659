/*
 * Loads the chain files and adds a newly allocated BMailChain, which this code does not free, to
 * the list for each outbound one.
 */
#include "mailkit/outbound_chains.h"

#include <vector>

#include "mailkit/chain/chain_store.h"
#include "mailkit/mail_filter.h"

status_t GetOutboundMailChains(BList* list) {
    if (list == nullptr)
        return B_BAD_VALUE;
    std::vector<ChainConfig> configs;
    ListChainConfigs(&configs, nullptr);
    for (const ChainConfig& config : configs) {
        if (config.direction == ChainDirection::kOutbound)
            list->AddItem(new BMailChain(config.id, config.name.c_str()));
    }
    return B_OK;
}
