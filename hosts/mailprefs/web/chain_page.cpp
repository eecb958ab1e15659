/*
 * Builds the HTML of the chains page and carries out the stage edits that its forms post.
 * ChainsBody lists the chain configs afresh and renders one section per chain, down to a row per
 * stage, then the form for a new chain. The forms of a stage carry the chain file, the position
 * and the add-on shown there. ApplyStageEdit finds the chain again through FindListedChain,
 * compares the posted facts with what it now holds, changes the config in memory and saves it.
 * Nothing is kept between calls, so a page may be older than the file; the posted add-on name is
 * what reveals that.
 */
#include "hosts/mailprefs/web/chain_page.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "hosts/mailprefs/panel/chain_stage.h"
#include "hosts/mailprefs/web/addon_fit.h"
#include "hosts/mailprefs/web/chain_settings.h"
#include "hosts/mailprefs/web/html_text.h"
#include "mailkit/chain/addon_loader.h"
#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/chain_store.h"
#include "mailkit/chain/stage_summary.h"

namespace {

// The value is escaped, but the name goes into the markup as it is, so pass only literals for it.
std::string Hidden(const char* name, const std::string& value) {
    return std::string("<input type=\"hidden\" name=\"") + name + "\" value=\"" +
           HtmlEscape(value) + "\">";
}

// A form of one button that posts a stage edit; `confirm` (for Remove) is the question that the
// page's script asks first.
std::string StageButton(const ChainConfig& config, int32 position, const std::string& addon,
                        const char* op, const char* label, bool enabled,
                        const std::string& confirm = "") {
    // The op serves three ends: the posted action, the button's CSS class and, in ApplyStageEdit,
    // the choice of what to do. It must therefore be one of the words compared there. The label is
    // written unescaped, while the confirm text and the hidden values are escaped here, so callers
    // hand them over as plain text.
    return "<form method=\"post\" action=\"chain\" class=\"inline\"" +
           (confirm.empty() ? "" : " data-confirm=\"" + HtmlEscape(confirm) + "\"") + ">" +
           Hidden("op", op) + Hidden("file", config.file) +
           Hidden("stage", std::to_string(position)) + Hidden("addon", addon) +
           "<button type=\"submit\" class=\"" + op + "\"" + (enabled ? "" : " disabled") + ">" +
           label + "</button></form>";
}

// A labelled text input of a settings form.
std::string TextField(const char* name, const char* label, const std::string& value,
                      const char* hint) {
    // Only the value is escaped; name, label and hint must be literals free of markup characters.
    // An empty hint leaves out the placeholder, and a null one is not allowed, as its first
    // character is read.
    return std::string("<label class=\"field\"><span>") + label +
           "</span><input type=\"text\" name=\"" + name + "\" value=\"" + HtmlEscape(value) +
           "\" spellcheck=\"false\"" +
           (*hint != '\0' ? std::string(" placeholder=\"") + hint + "\"" : "") + "></label>";
}

// One list item: the add-on with its summary, then its buttons. The index must be below the number
// of stages.
std::string StageRow(const ChainConfig& config, size_t index,
                     const std::vector<std::string>& searchPath) {
    const ChainStageConfig& stage = config.stages[index];
    // Forms, messages and StageEdit count stages from 1, the vector from 0: index 0 is shown and
    // posted as stage 1.
    const int32 position = static_cast<int32>(index) + 1;
    StageSummary summary = SummarizeStage(stage, searchPath);
    // A stage whose add-on does not load still gets its row, with the reason in place of the
    // summary, so it can be moved or removed from the page.
    std::string text = summary.loaded ? (summary.hasText ? summary.text : "")
                                      : "cannot load: " + summary.loadError;
    std::string row = "<li class=\"stage\"><span class=\"stage-text\"><span class=\"position\">" +
                      std::to_string(position) + ".</span> <span class=\"addon\">" +
                      HtmlEscape(stage.addon) + "</span> <span class=\"summary\">" +
                      HtmlEscape(text) + "</span>";
    if (summary.neverActs)
        row += " <span class=\"never\">[never acts: " + HtmlEscape(summary.whyNot) + "]</span>";
    row += "</span><span class=\"stage-actions\">";
    // The panel is looked for only once the add-on has loaded for its summary; a stage that cannot
    // load gets no Open button.
    if (summary.loaded && AddonHasPanel(stage.addon, searchPath))
        row += "<form method=\"post\" action=\"open\" class=\"inline\">" +
               Hidden("file", config.file) + Hidden("stage", std::to_string(position)) +
               Hidden("addon", stage.addon) +
               "<button type=\"submit\" class=\"open\">Open panel</button></form>";
    // Up is disabled on the first row and Down on the last, so a chain of one stage has both
    // disabled. ApplyStageEdit checks the same bounds again, since the chain may have become
    // shorter since the page was made.
    row += StageButton(config, position, stage.addon, "up", "Up", index > 0);
    row += StageButton(config, position, stage.addon, "down", "Down",
                       index + 1 < config.stages.size());
    row += StageButton(config, position, stage.addon, "remove", "Remove", true,
                       RemoveQuestion(config, position, stage.addon));
    return row + "</span></li>\n";
}

// The chain's own settings: its name, its folder and, outbound, its send command.
std::string SettingsForm(const ChainConfig& config) {
    const bool inbound = config.direction == ChainDirection::kInbound;
    // The file is posted as a hidden field because it identifies the chain: the name is itself
    // editable here and could not be used to find the chain again.
    std::string html = "<details class=\"chain-settings\"><summary>Chain settings</summary>"
                       "<form method=\"post\" action=\"chain-settings\" class=\"settings\">" +
                       Hidden("file", config.file) + TextField("name", "Name", config.name, "") +
                       TextField("folder", inbound ? "Inbox folder" : "Queue folder",
                                 inbound ? config.inbox : config.queue, "~/mail/in");
    // An inbound chain gets no command field, and ApplyChainSettings disregards a command posted
    // for one.
    if (!inbound)
        html += TextField("send_command", "Send command", SendCommandText(config),
                          "/usr/sbin/sendmail -t -oi") +
                "<p class=\"hint\">The program and its arguments, separated by spaces; quote an "
                "argument that holds spaces. Left empty, <code>/usr/sbin/sendmail -t -oi</code> "
                "is used.</p>";
    return html + "<p class=\"buttons\"><button type=\"submit\">Save settings</button></p>"
                  "</form></details>\n";
}

std::string ChainSection(const ChainConfig& config) {
    const bool inbound = config.direction == ChainDirection::kInbound;
    // The search path is worked out per chain, because each config can bring its own add-on path.
    // The same list then serves the stage rows and the menu of add-ons, so both see the same
    // add-ons.
    std::vector<std::string> searchPath = AddonSearchPath(config.addonPath);
    // The folder is shown expanded, as the path really used, whereas the settings form below shows
    // it as the chain file states it.
    std::string html = "<section class=\"chain\" data-file=\"" + HtmlEscape(config.file) +
                       "\"><h2>" + HtmlEscape(config.name) + "</h2>\n<p class=\"facts\">id " +
                       std::to_string(config.id) + ", " + DirectionText(config.direction) + "; " +
                       (inbound ? "inbox " : "queue ") + "<span class=\"path\">" +
                       HtmlEscape(ExpandMailPath(inbound ? config.inbox : config.queue)) +
                       "</span>; file <span class=\"path\">" + HtmlEscape(config.file) +
                       "</span></p>\n<ol class=\"stages\">\n";
    for (size_t i = 0; i < config.stages.size(); i++)
        html += StageRow(config, i, searchPath);
    html += "</ol>\n<form method=\"post\" action=\"chain\" class=\"add\">" + Hidden("op", "add") +
            Hidden("file", config.file) + "<label>Add a stage <select name=\"addon\">";
    for (const std::string& addon : InstalledAddons(searchPath)) {
        // The menu leaves out add-ons that do not fit the chain's direction. ApplyStageEdit
        // repeats the test, because a posted name need not come from this menu.
        if (AddonFitsDirection(addon, config.direction))
            html += "<option>" + HtmlEscape(addon) + "</option>";
    }
    return html + "</select></label> <button type=\"submit\">Add</button></form>\n" +
           SettingsForm(config) + "</section>\n";
}

// The form that makes a new chain.
std::string NewChainForm() {
    // The option values inbound and outbound are the exact words that MakeNewChain accepts; change
    // them in both places together.
    return "<section class=\"chain new-chain\"><h2>New chain</h2>\n"
           "<form method=\"post\" action=\"new-chain\" class=\"settings\">" +
           TextField("name", "Name", "", "Lists") +
           "<label class=\"field\"><span>Direction</span><select name=\"direction\">"
           "<option value=\"inbound\">inbound: files incoming mail</option>"
           "<option value=\"outbound\">outbound: sends queued mail</option></select></label>" +
           TextField("folder", "Inbox or queue folder", "", "~/mail/in") +
           "<p class=\"hint\">An inbound chain starts with Header Reader, an outbound one with "
           "Outbox; add more stages once it is made.</p>"
           "<p class=\"buttons\"><button type=\"submit\">Make chain</button></p></form>"
           "</section>\n";
}

} // namespace

std::string ChainsBody(const std::string& message, bool refused) {
    std::vector<ChainConfig> configs;
    std::vector<std::string> errors;
    ListChainConfigs(&configs, &errors);
    std::string html = "<h1>Mail chains</h1>\n<p><a href=\"query\">Find messages</a></p>\n";
    // The inserted text closes the class attribute itself and opens a role, whose closing quote
    // comes from the text after it. A refusal thus becomes a paragraph of class error with role
    // alert, any other message one of class message with role status.
    if (!message.empty())
        html += std::string("<p class=\"") +
                (refused ? "error\" role=\"alert" : "message\" role=\"status") + "\">" +
                HtmlEscape(message) + "</p>\n";
    // Errors of the listing are shown next to the chains that could be read, so one bad file does
    // not hide the others.
    for (const std::string& error : errors)
        html += "<p class=\"error\">" + HtmlEscape(error) + "</p>\n";
    // The folder is called empty only when there are no errors either; otherwise the error lines
    // already explain why no chain is shown.
    if (configs.empty() && errors.empty())
        html += "<p>No chains in " + HtmlEscape(ChainConfigDir()) + ".</p>\n";
    for (const ChainConfig& config : configs)
        html += ChainSection(config);
    return html + NewChainForm();
}

// Returns plain text, not markup: StageButton and ConfirmRemoveBody both escape it where they put
// it into the page.
std::string RemoveQuestion(const ChainConfig& config, int32 position, const std::string& addon) {
    return "Remove stage " + std::to_string(position) + " (" + addon + ") from chain \"" +
           config.name + "\"? Its settings go with it.";
}

// The chain is looked up only for its name and to refuse an unlisted file. Whether the stage still
// holds the add-on is not tested here but when the form is posted and ApplyStageEdit runs, since
// the file can change while the question is on screen.
std::string ConfirmRemoveBody(const StageEdit& edit) {
    ChainConfig config;
    std::string error;
    if (FindListedChain(edit.file, &config, &error) != B_OK)
        return "<p class=\"error\">" + HtmlEscape(error) +
               "</p>\n<p><a href=\"./\">Mail chains</a></p>\n";
    // The form repeats the four facts of the edit and adds the field confirmed, which the Remove
    // button on the chains page does not send; that field tells the second post from the first.
    return "<h1>Remove a stage?</h1>\n<p class=\"question\">" +
           HtmlEscape(RemoveQuestion(config, edit.position, edit.addon)) +
           "</p>\n<form method=\"post\" action=\"chain\" class=\"buttons\">" +
           Hidden("op", "remove") + Hidden("file", edit.file) +
           Hidden("stage", std::to_string(edit.position)) + Hidden("addon", edit.addon) +
           Hidden("confirmed", "yes") +
           "<button type=\"submit\" class=\"remove\">Remove</button> <a class=\"button\" "
           "href=\"./\">Cancel</a></form>\n";
}

// The requested name is only compared, as an exact string, with the files of the listing and never
// opened as a path. On failure config is left as it was and error is set; on success error is not
// touched.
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

// Every refusal returns before the save, so the file then stays as it was. The text in done is
// complete before the save is tried, so it holds true only when the returned status is B_OK.
status_t ApplyStageEdit(const StageEdit& edit, std::string* done, std::string* error) {
    ChainConfig config;
    if (status_t status = FindListedChain(edit.file, &config, error); status != B_OK)
        return status;
    auto& stages = config.stages;
    if (edit.op == "add") {
        // Installed is judged by this chain's own search path, the same one that fills its menu.
        std::vector<std::string> installed = InstalledAddons(AddonSearchPath(config.addonPath));
        if (std::find(installed.begin(), installed.end(), edit.addon) == installed.end()) {
            *error = "no add-on \"" + edit.addon + "\" is installed";
            return B_NAME_NOT_FOUND;
        }
        if (!AddonFitsDirection(edit.addon, config.direction)) {
            *error = edit.addon + " does not belong in an " + DirectionText(config.direction) +
                     " chain; nothing was changed";
            return B_BAD_VALUE;
        }
        // A new stage goes to the end with empty settings, so the size after the push is also its
        // position counted from 1.
        stages.push_back({edit.addon, BMessage()});
        *done = "added " + edit.addon + " as stage " + std::to_string(stages.size());
    } else {
        // Position and add-on must both still match. If the page showed Rule Sieve at stage 2 and
        // the stages were swapped meanwhile, the edit is refused instead of hitting the wrong
        // stage.
        if (!StageHolds(config, edit.position, edit.addon)) {
            *error = "chain \"" + config.name + "\" has no stage " + std::to_string(edit.position) +
                     " of " + edit.addon + " any more; nothing was changed";
            return B_MISMATCHED_VALUES;
        }
        // The subtraction and the indexing below rely on StageHolds having refused positions
        // outside the chain.
        const size_t index = static_cast<size_t>(edit.position - 1);
        if (edit.op == "remove") {
            stages.erase(stages.begin() + static_cast<long>(index));
            *done = "removed stage " + std::to_string(edit.position) + " (" + edit.addon + ")";
        } else if ((edit.op == "up" && index > 0) ||
                   (edit.op == "down" && index + 1 < stages.size())) {
            // With three stages, down on stage 2 gives index 1 and other 2, reported as stage 3.
            // The condition above ensures that other is a valid index, as up on the first stage
            // and down on the last go to the refusal below.
            const size_t other = edit.op == "up" ? index - 1 : index + 1;
            // Whole stage configs are swapped, so each add-on's settings travel with it.
            std::swap(stages[index], stages[other]);
            *done = "moved " + edit.addon + " to stage " + std::to_string(other + 1);
        } else {
            *error = "cannot " + edit.op + " stage " + std::to_string(edit.position);
            return B_BAD_VALUE;
        }
    }
    *done += " of chain \"" + config.name + "\"";
    // The path is copied because config is handed over for the save by a pointer that allows
    // changes; the path argument must not depend on what becomes of config.file.
    std::string file = config.file;
    return SaveChainConfig(&config, file.c_str(), error);
}

// Assumes that the edit succeeded, as it does not know how many stages there are.
int32 PositionAfter(const StageEdit& edit, int32 position) {
    const int32 moved = edit.position;
    // Removing stage 2 turns position 3 into 2, leaves 1 alone and gives 0 for 2 itself.
    if (edit.op == "remove")
        return position == moved ? 0 : position > moved ? position - 1 : position;
    // A move swaps two neighbours: up on stage 3 makes other 2, so position 3 becomes 2, position
    // 2 becomes 3 and the rest stay. An add yields 0 here and shifts nothing, because new stages
    // go to the end.
    const int32 other = edit.op == "up" ? moved - 1 : edit.op == "down" ? moved + 1 : 0;
    if (other == 0)
        return position;
    return position == moved ? other : position == other ? moved : position;
}
