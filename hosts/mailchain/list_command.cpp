// mailchain list: the chains, their add-ons, and each add-on's summary.
#include <cstdio>

#include "hosts/mailchain/command.h"
#include "mailkit/chain/addon_loader.h"
#include "mailkit/chain/chain_config.h"
#include "platform/support/printable_text.h"

namespace {

int List(const std::vector<std::string>& args) {
    if (!args.empty()) {
        PrintError("usage: mailchain list");
        return kExitUsage;
    }
    std::vector<ChainConfig> configs;
    std::vector<std::string> errors;
    ListChainConfigs(&configs, &errors);
    if (configs.empty() && errors.empty())
        printf("No chains in %s.\n", PrintableText(ChainConfigDir()).c_str());
    for (const ChainConfig& config : configs) {
        bool inbound = config.direction == ChainDirection::kInbound;
        printf("%s (id %d, %s) %s\n", PrintableText(config.name).c_str(), (int)config.id,
               inbound ? "inbound" : "outbound", PrintableText(config.file).c_str());
        printf("  %s: %s\n", inbound ? "inbox" : "queue",
               PrintableText(ExpandMailPath(inbound ? config.inbox : config.queue)).c_str());
        std::vector<std::string> searchPath = AddonSearchPath(config.addonPath);
        int index = 1;
        for (const ChainStageConfig& stage : config.stages) {
            AddonModule module;
            std::string why, summary;
            printf("  %d. %s", index++, PrintableText(stage.addon).c_str());
            if (module.Load(stage.addon.c_str(), searchPath, &why) != B_OK)
                printf(" [cannot load: %s]", PrintableText(why).c_str());
            else if (module.Summary(&stage.settings, &summary))
                printf(": %s", PrintableText(summary).c_str());
            if (module.IsLoaded() && module.NeverActs(&stage.settings, &why))
                printf(" [never acts: %s]", PrintableText(why).c_str());
            printf("\n");
        }
    }
    fflush(stdout);
    for (const std::string& shared : SharedChainIds(configs))
        PrintError("warning: " + shared + "; a chain named by that id is refused");
    for (const std::string& error : errors)
        PrintError(error);
    return errors.empty() ? kExitOK : kExitConfig;
}

MailchainCommand gList({"list", "", "show the chains, their add-ons and their summaries", List});

} // namespace
