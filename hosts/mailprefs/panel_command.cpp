// mailprefs show and edit: a stage's panel drawn as text, and edits made through its controls.
#include <cstdio>

#include "hosts/mailprefs/addon_output.h"
#include "hosts/mailprefs/panel/chain_stage.h"
#include "hosts/mailprefs/panel/panel_driver.h"
#include "mailkit/chain/addon_loader.h"
#include "mailkit/chain/chain_store.h"
#include "platform/app/command_frame.h"
#include "platform/support/printable_text.h"

namespace {

// One edit option from the command line. "--set Port=143" becomes kind "set", target "Port", value
// "143"; "--click OK" has the target "OK" and an empty value.
struct Edit {
    std::string kind; // the option without its dashes
    std::string target;
    std::string value;
};

// What the command line asks for.
struct PanelRequest {
    bool edit = false; // `edit`, else `show`
    std::vector<std::string> positional;
    std::vector<Edit> edits;
    bool showSettings = false;
    bool dryRun = false;
    bool quiet = false;
    bool debug = false; // the panel's own prints reach the terminal
};

// The options that take the argument after them as their value. ApplyEdit needs a branch for each
// one: whatever it does not recognise falls through to its handling of marks.
bool IsEditOption(const std::string& arg) {
    return arg == "--set" || arg == "--choose" || arg == "--toggle" || arg == "--marks" ||
           arg == "--click" || arg == "--browse";
}

// Fills `request` from the arguments after the command; on a usage error, the message in
// `error` and false.
bool ParsePanelArgs(const std::string& command, const std::vector<std::string>& args,
                    PanelRequest* request, std::string* error) {
    request->edit = command == "edit";
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--settings" && !request->edit) {
            request->showSettings = true;
        } else if (arg == "--dry-run" && request->edit) {
            request->dryRun = true;
        } else if (arg == "--quiet" && request->edit) {
            request->quiet = true;
        } else if (arg == "--debug") {
            request->debug = true;
        } else if (request->edit && IsEditOption(arg)) {
            if (i + 1 >= args.size()) {
                *error = arg + " needs a value";
                return false;
            }
            // Taken as it stands, even if it starts with a dash, so it is not read as an option of
            // its own.
            const std::string& value = args[++i];
            Edit edit{arg.substr(2), value, ""};
            if (edit.kind != "click") {
                // Only the first '=' splits: "Path=a=b" has the target "Path" and the value "a=b".
                // "Path=" is accepted with an empty value, "=b" is refused because it names no
                // target.
                size_t equals = value.find('=');
                if (equals == std::string::npos || equals == 0) {
                    *error = arg + " takes NAME=VALUE, not \"" + value + "\"";
                    return false;
                }
                edit.target = value.substr(0, equals);
                edit.value = value.substr(equals + 1);
            }
            request->edits.push_back(edit);
        } else if (arg.size() > 1 && arg[0] == '-') {
            *error = "unknown option \"" + arg + "\" for " + command;
            // Options of the other command end here too, such as --settings given to edit or --set
            // given to show, because the branches above test request->edit.
            return false;
        } else {
            // Positionals may stand before, between or after the options. A lone "-" counts as
            // one.
            request->positional.push_back(arg);
        }
    }
    const size_t count = request->positional.size();
    if (count == 0 || count > 2 || (request->edit && count != 2)) {
        *error = request->edit ? "edit needs CHAIN and STAGE" : "show needs CHAIN";
        return false;
    }
    if (request->edit && request->edits.empty()) {
        *error = "edit needs at least one EDIT";
        return false;
    }
    return true;
}

// Maps the option's name to the driver call that makes the edit; the driver's status and error
// text pass through unchanged.
status_t ApplyEdit(PanelDriver& driver, const Edit& edit, std::string* error) {
    if (edit.kind == "set")
        return driver.Type(edit.target, edit.value, error);
    if (edit.kind == "choose")
        return driver.Choose(edit.target, edit.value, error);
    if (edit.kind == "toggle")
        return driver.Toggle(edit.target, edit.value, error);
    if (edit.kind == "click")
        return driver.Click(edit.target, error);
    if (edit.kind == "browse")
        return driver.Browse(edit.target, edit.value, error);
    // Only "marks" is left here. Its value is split at commas and empty pieces are dropped:
    // "Spam,,Work" gives "Spam" and "Work". An empty value gives an empty list, which asks the
    // driver to leave nothing marked. An item whose label contains a comma cannot be named this
    // way.
    std::vector<std::string> items;
    size_t start = 0;
    while (start < edit.value.size()) {
        size_t comma = edit.value.find(',', start);
        if (comma == std::string::npos)
            comma = edit.value.size();
        if (comma > start)
            items.push_back(edit.value.substr(start, comma - start));
        start = comma + 1;
    }
    return driver.SetMarks(edit.target, items, error);
}

void ListStages(const ChainConfig& config) {
    printf("chain \"%s\" (id %ld, %s), %s\n", PrintableText(config.name).c_str(),
           static_cast<long>(config.id), DirectionText(config.direction),
           PrintableText(config.file).c_str());
    for (size_t i = 0; i < config.stages.size(); i++)
        printf("  %zu  %s\n", i + 1, PrintableText(config.stages[i].addon).c_str());
}

// Runs show and edit alike: find the chain and stage, put the stage's panel in a driver, apply the
// edits, archive, print, and for edit save. Nothing is stored before SaveStageSettings at the end,
// so each earlier return leaves the saved settings as they were.
int RunPanelRequest(const PanelRequest& request) {
    ChainConfig config;
    std::string error;
    if (FindChainConfig(request.positional[0].c_str(), &config, &error) != B_OK)
        return report_failure(error);
    if (request.positional.size() == 1) {
        ListStages(config);
        return kExitOK;
    }
    int32 position = 0;
    ChainStageConfig* stage = FindStage(config, request.positional[1], &position, &error);
    if (stage == nullptr)
        return report_failure(error);

    // The module outlives the driver, which deletes the panel that the module made. What the
    // panel prints while it is made, edited and archived stays off the terminal.
    AddonModule module;
    AddonOutputScope addonOutput(request.debug);
    BView* panel = nullptr;
    status_t status = MakeStagePanel(config, *stage, &stage->settings, &module, &panel, &error);
    PanelDriver driver;
    if (status == B_OK)
        driver.Show(panel);
    // Edits run in command line order on one live panel, so a later edit meets whatever the
    // earlier ones changed. The first failure ends the loop, and a panel that could not be made
    // skips it entirely.
    for (size_t i = 0; status == B_OK && i < request.edits.size(); i++) {
        if ((status = ApplyEdit(driver, request.edits[i], &error)) != B_OK)
            error += "; nothing was saved";
    }
    if (status != B_OK) {
        addonOutput.End();
        return report_failure(error);
    }
    BMessage archived;
    status = driver.Archive(stage->settings, &archived);
    // Ended before the first printf, so that this command's own text is not kept off the terminal
    // with the panel's. The failure path above does the same before its report.
    addonOutput.End();
    if (!request.edit || !request.quiet) {
        printf("chain \"%s\", stage %ld: %s\n", PrintableText(config.name).c_str(),
               static_cast<long>(position), PrintableText(stage->addon).c_str());
        fputs(driver.Picture().c_str(), stdout);
    }
    // The archive's status is tested only now, so that the picture can still be shown when
    // archiving fails.
    if (status != B_OK)
        return report_failure("the panel could not archive its settings: " +
                              std::string(status_text(status)));
    if (request.showSettings || request.dryRun)
        printf("settings:\n%s", archived.ToString().c_str());
    // Only an edit without --dry-run goes on to save.
    if (!request.edit || request.dryRun)
        return kExitOK;

    // Copied before the save, which receives the whole config by pointer and may change the stage
    // that this name belongs to.
    const std::string addon = stage->addon;
    if (SaveStageSettings(&config, position, archived, &error) != B_OK)
        return report_failure(error);
    printf("saved stage %ld (%s) of chain \"%s\" to %s\n", static_cast<long>(position),
           PrintableText(addon).c_str(), PrintableText(config.name).c_str(),
           PrintableText(config.file).c_str());
    // The settings are already saved by now, so the warning does not alter the exit code.
    if (std::string warning = NeverActsWarning(module, position, archived); !warning.empty())
        print_error("warning: " + warning);
    return kExitOK;
}

// Bad arguments end as a usage error before any chain is looked up. The command name must be
// exactly "edit" to allow edits; ParsePanelArgs treats any other as show.
int PanelCommand(const std::string& command, const std::vector<std::string>& args) {
    PanelRequest request;
    std::string error;
    if (!ParsePanelArgs(command, args, &request, &error))
        return usage_error(error);
    return RunPanelRequest(request);
}

const CommandRegistration
    kShow({"show", "CHAIN [STAGE] [--settings] [--debug]", "show a stage's panel as text",
           [](const std::vector<std::string>& args) { return PanelCommand("show", args); }});
const CommandRegistration
    kEdit({"edit", "CHAIN STAGE EDIT... [--dry-run] [--quiet] [--debug]",
           "edit a stage through its panel",
           [](const std::vector<std::string>& args) { return PanelCommand("edit", args); }});

} // namespace
