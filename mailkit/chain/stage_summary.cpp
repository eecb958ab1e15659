/*
 * Loads add-on modules for a short time to describe them. SummarizeStage puts its questions to one
 * module, and InstalledAddons finds out by trial loading which files are add-ons. The module
 * object is local to one call or one loop turn, so the answers leave as strings and flags.
 */
#include "mailkit/chain/stage_summary.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "mailkit/chain/addon_loader.h"

StageSummary SummarizeStage(const ChainStageConfig& stage,
                            const std::vector<std::string>& searchPath) {
    StageSummary summary;
    AddonModule module;
    if (module.Load(stage.addon.c_str(), searchPath, &summary.loadError) != B_OK)
        return summary;
    summary.loaded = true;
    summary.hasText = module.Summary(&stage.settings, &summary.text);
    summary.neverActs = module.NeverActs(&stage.settings, &summary.whyNot);
    return summary;
}

std::vector<std::string> InstalledAddons(const std::vector<std::string>& searchPath) {
    std::vector<std::string> names;
    for (const std::string& folder : searchPath) {
        // With an error code given, a folder that cannot be opened yields no entries instead of an
        // exception.
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            std::string name = entry.path().filename().string();
            if (!entry.is_regular_file(error) || name.empty() || name[0] == '.' ||
                std::find(names.begin(), names.end(), name) != names.end())
                continue;
            // Load gets the bare name and the whole path, as in SummarizeStage, so the trial
            // follows the same search as a stage does.
            AddonModule module;
            std::string why;
            if (module.Load(name.c_str(), searchPath, &why) == B_OK)
                names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}
