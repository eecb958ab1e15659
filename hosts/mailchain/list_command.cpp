// mailchain list: the chains, their add-ons, and each add-on's summary.
#include <cstdio>
#include <filesystem>

#include "hosts/mailchain/command.h"
#include "mailkit/chain/addon_loader.h"
#include "mailkit/chain/chain_config.h"
#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/chain_store.h"
#include "mailkit/chain/chain_warnings.h"
#include "mailkit/chain/stage_summary.h"
#include "platform/support/printable_text.h"

namespace {

// The installed example chains, found from the add-on folder as the add-ons are; empty where
// there are none (a build tree).
std::string InstalledExamplesDir() {
    // ProgramAddonDir() gives an empty string when it finds no folder; the test below stops here,
    // because joining the examples path to nothing would yield a path that has no anchor.
    std::string addons = ProgramAddonDir();
    if (addons.empty())
        return "";
    std::filesystem::path dir =
        (std::filesystem::path(addons) / QUILL_EXAMPLES_FROM_ADDONS).lexically_normal();
    // The overload with an error code makes a missing or unreadable folder count as "none" instead
    // of throwing.
    std::error_code error;
    return std::filesystem::is_directory(dir, error) ? dir.string() : "";
}

int List(CommandCall&) {
    std::vector<ChainConfig> configs;
    std::vector<std::string> errors;
    ListChainConfigs(&configs, &errors);
    // Both must be empty: if chain files exist but every one fails to load, the hint about starter
    // chains would mislead, and the errors printed at the end tell the story.
    if (configs.empty() && errors.empty()) {
        printf("No chains in %s.\n"
               "`mailchain init` writes starter chains there.\n",
               PrintableText(ChainConfigDir()).c_str());
        std::string examples = InstalledExamplesDir();
        if (!examples.empty())
            printf("Example chains: %s\n", PrintableText(examples).c_str());
    }
    for (const ChainConfig& config : configs) {
        bool inbound = config.direction == ChainDirection::kInbound;
        printf("%s (id %d, %s) %s\n", PrintableText(config.name).c_str(), (int)config.id,
               inbound ? "inbound" : "outbound", PrintableText(config.file).c_str());
        printf("  %s: %s\n", inbound ? "inbox" : "queue",
               PrintableText(ExpandMailPath(inbound ? config.inbox : config.queue)).c_str());
        // The search path is worked out per chain, since each config can bring its own addonPath.
        std::vector<std::string> searchPath = AddonSearchPath(config.addonPath);
        int index = 1;
        for (const ChainStageConfig& stage : config.stages) {
            StageSummary summary = SummarizeStage(stage, searchPath);
            printf("  %d. %s", index++, PrintableText(stage.addon).c_str());
            // A load error takes the place of the summary text; an add-on that loads but has no
            // text shows its name alone.
            if (!summary.loaded)
                printf(" [cannot load: %s]", PrintableText(summary.loadError).c_str());
            else if (summary.hasText)
                printf(": %s", PrintableText(summary.text).c_str());
            // Tested apart from the chain of cases above, so this note can follow a summary or a
            // load error.
            if (summary.neverActs)
                printf(" [never acts: %s]", PrintableText(summary.whyNot).c_str());
            printf("\n");
        }
    }
    // stdout is buffered, so the flush puts the whole list out before the messages that follow.
    fflush(stdout);
    // Shared ids can only be seen across all the chains together, whereas ChainWarnings looks at
    // one config at a time.
    for (const std::string& shared : SharedChainIds(configs))
        print_error("warning: " + shared + "; a chain named by that id is refused");
    for (const ChainConfig& config : configs) {
        for (const std::string& warning : ChainWarnings(config))
            print_error("warning: " + warning);
    }
    for (const std::string& error : errors)
        print_error(error);
    // Warnings leave the exit code alone; only a config that failed to load changes it, even when
    // other chains were listed.
    return errors.empty() ? kExitOK : kExitConfig;
}

const MailchainCommand kList({
    .name = "list",
    .synopsis = "",
    .summary = "show the chains, their add-ons and their summaries",
    .run = List,
});

} // namespace
