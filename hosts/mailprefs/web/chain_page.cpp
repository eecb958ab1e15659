#include "hosts/mailprefs/web/chain_page.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "hosts/mailprefs/panel/chain_stage.h"
#include "hosts/mailprefs/web/html_text.h"
#include "mailkit/chain/addon_loader.h"
#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/chain_store.h"
#include "mailkit/chain/stage_summary.h"

namespace {

std::string Hidden(const char* name, const std::string& value) {
    return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" +
           HtmlEscape(value) + "\">";
}

// A form of one button that posts a stage edit.
std::string StageButton(const ChainConfig& config, int32 position, const std::string& addon,
                        const char* op, const char* label, bool enabled) {
    return "<form method=\"post\" action=\"chain\" class=\"inline\">" + Hidden("op", op) +
           Hidden("file", config.file) + Hidden("stage", std::to_string(position)) +
           Hidden("addon", addon) + "<button type=\"submit\"" + (enabled ? "" : " disabled") + ">" +
           label + "</button></form>";
}

std::string StageRow(const ChainConfig& config, size_t index,
                     const std::vector<std::string>& searchPath) {
    const ChainStageConfig& stage = config.stages[index];
    const int32 position = static_cast<int32>(index) + 1;
    StageSummary summary = SummarizeStage(stage, searchPath);
    std::string text = summary.loaded ? (summary.hasText ? summary.text : "")
                                      : "cannot load: " + summary.loadError;
    if (summary.neverActs)
        text += " [never acts: " + summary.whyNot + "]";
    std::string row = "<li class=\"stage\"><span class=\"addon\">" + HtmlEscape(stage.addon) +
                      "</span> <span class=\"summary\">" + HtmlEscape(text) + "</span> ";
    row += "<form method=\"post\" action=\"open\" class=\"inline\">" + Hidden("file", config.file) +
           Hidden("stage", std::to_string(position)) + Hidden("addon", stage.addon) +
           "<button type=\"submit\">Open panel</button></form>";
    row += StageButton(config, position, stage.addon, "up", "Up", index > 0);
    row += StageButton(config, position, stage.addon, "down", "Down",
                       index + 1 < config.stages.size());
    row += StageButton(config, position, stage.addon, "remove", "Remove", true);
    return row + "</li>\n";
}

std::string ChainSection(const ChainConfig& config) {
    const bool inbound = config.direction == ChainDirection::kInbound;
    std::vector<std::string> searchPath = AddonSearchPath(config.addonPath);
    std::string html = "<section class=\"chain\" data-file=\"" + HtmlEscape(config.file) +
                       "\"><h2>" + HtmlEscape(config.name) + "</h2>\n<p class=\"facts\">id " +
                       std::to_string(config.id) + ", " + DirectionText(config.direction) + "; " +
                       (inbound ? "inbox " : "queue ") +
                       HtmlEscape(ExpandMailPath(inbound ? config.inbox : config.queue)) +
                       "; file " + HtmlEscape(config.file) + "</p>\n<ol class=\"stages\">\n";
    for (size_t i = 0; i < config.stages.size(); i++)
        html += StageRow(config, i, searchPath);
    html += "</ol>\n<form method=\"post\" action=\"chain\">" + Hidden("op", "add") +
            Hidden("file", config.file) + "<label>Add a stage: <select name=\"addon\">";
    for (const std::string& addon : InstalledAddons(searchPath))
        html += "<option>" + HtmlEscape(addon) + "</option>";
    return html + "</select></label> <button type=\"submit\">Add</button></form></section>\n";
}

} // namespace

std::string ChainsBody(const std::string& message) {
    std::vector<ChainConfig> configs;
    std::vector<std::string> errors;
    ListChainConfigs(&configs, &errors);
    std::string html = "<h1>Mail chains</h1>\n";
    if (!message.empty())
        html += "<p class=\"message\" role=\"status\">" + HtmlEscape(message) + "</p>\n";
    for (const std::string& error : errors)
        html += "<p class=\"error\">" + HtmlEscape(error) + "</p>\n";
    if (configs.empty() && errors.empty())
        html += "<p>No chains in " + HtmlEscape(ChainConfigDir()) + ".</p>\n";
    for (const ChainConfig& config : configs)
        html += ChainSection(config);
    return html;
}

status_t FindListedChain(const std::string& file, ChainConfig* config, std::string* error) {
    std::vector<ChainConfig> configs;
    std::vector<std::string> errors;
    ListChainConfigs(&configs, &errors);
    for (ChainConfig& listed : configs) {
        if (listed.file == file) {
            *config = std::move(listed);
            return B_OK;
        }
    }
    *error = "no chain file \"" + file + "\" in " + ChainConfigDir();
    return B_ENTRY_NOT_FOUND;
}

status_t ApplyStageEdit(const StageEdit& edit, std::string* done, std::string* error) {
    ChainConfig config;
    if (status_t status = FindListedChain(edit.file, &config, error); status != B_OK)
        return status;
    auto& stages = config.stages;
    if (edit.op == "add") {
        std::vector<std::string> installed = InstalledAddons(AddonSearchPath(config.addonPath));
        if (std::find(installed.begin(), installed.end(), edit.addon) == installed.end()) {
            *error = "no add-on \"" + edit.addon + "\" is installed";
            return B_NAME_NOT_FOUND;
        }
        stages.push_back({edit.addon, BMessage()});
        *done = "added " + edit.addon + " as stage " + std::to_string(stages.size());
    } else {
        if (!StageHolds(config, edit.position, edit.addon)) {
            *error = "chain \"" + config.name + "\" has no stage " + std::to_string(edit.position) +
                     " of " + edit.addon + " any more; nothing was changed";
            return B_MISMATCHED_VALUES;
        }
        const size_t index = static_cast<size_t>(edit.position - 1);
        if (edit.op == "remove") {
            stages.erase(stages.begin() + static_cast<long>(index));
            *done = "removed stage " + std::to_string(edit.position) + " (" + edit.addon + ")";
        } else if ((edit.op == "up" && index > 0) ||
                   (edit.op == "down" && index + 1 < stages.size())) {
            const size_t other = edit.op == "up" ? index - 1 : index + 1;
            std::swap(stages[index], stages[other]);
            *done = "moved " + edit.addon + " to stage " + std::to_string(other + 1);
        } else {
            *error = "cannot " + edit.op + " stage " + std::to_string(edit.position);
            return B_BAD_VALUE;
        }
    }
    *done += " of chain \"" + config.name + "\"";
    std::string file = config.file;
    return SaveChainConfig(&config, file.c_str(), error);
}

int32 PositionAfter(const StageEdit& edit, int32 position) {
    const int32 moved = edit.position;
    if (edit.op == "remove")
        return position == moved ? 0 : position > moved ? position - 1 : position;
    const int32 other = edit.op == "up" ? moved - 1 : edit.op == "down" ? moved + 1 : 0;
    if (other == 0)
        return position;
    return position == moved ? other : position == other ? moved : position;
}
