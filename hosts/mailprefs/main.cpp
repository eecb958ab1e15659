// mailprefs: shows the configuration panel of a chain's stage as text and edits it through the
// panel's own controls; what the panel archives is saved back into the chain file.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/mailprefs/panel_driver.h"
#include "mailkit/chain/addon_loader.h"
#include "mailkit/chain/chain_config.h"
#include "mailkit/chain/outbound_queue.h"
#include "platform/app/standard_descriptors.h"
#include "platform/support/printable_text.h"

namespace {

const char kUsage[] =
    "usage: mailprefs show CHAIN [STAGE] [--settings]\n"
    "       mailprefs edit CHAIN STAGE EDIT... [--dry-run] [--quiet]\n"
    "STAGE is the stage's position (1 is the first) or its add-on's name (\"Rule Sieve\",\n"
    "\"Rule Sieve#2\" for the second). EDIT, applied in order, as clicks on the panel:\n"
    "  --set CONTROL=TEXT     type TEXT into a text field\n"
    "  --choose FIELD=ITEM    choose ITEM from a menu that picks one item\n"
    "  --toggle FIELD=ITEM    click ITEM of a menu whose items are marked one by one\n"
    "  --marks FIELD=ITEM,... click that menu's items so that exactly these are marked\n"
    "  --click BUTTON         click a button\n"
    "  --browse FIELD=PATH    browse from a file field and pick PATH\n"
    "CONTROL, FIELD and BUTTON are names or labels as the picture shows them.\n";

enum { kExitOK = 0, kExitFailure = 1, kExitUsage = 2 };

int Fail(const std::string& message)
{
    fflush(stdout);
    fprintf(stderr, "mailprefs: %s\n", PrintableText(message).c_str());
    return kExitFailure;
}

int Usage(const std::string& message)
{
    fflush(stdout);
    if (!message.empty())
        fprintf(stderr, "mailprefs: %s\n", PrintableText(message).c_str());
    fputs(kUsage, stderr);
    return kExitUsage;
}

const char* DirectionText(ChainDirection direction)
{
    return direction == ChainDirection::kOutbound ? "outbound" : "inbound";
}

// The stage that STAGE names: a position from 1, else an add-on name with an optional "#N".
ChainStageConfig* FindStage(ChainConfig& config, const std::string& key, int32* position,
                            std::string* error)
{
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
    ChainStageConfig* stage = nth >= 1 ? FindChainStage(config, addon.c_str(), nth - 1) : nullptr;
    if (stage == nullptr) {
        *error = "chain \"" + config.name + "\" has no stage \"" + key + "\"";
        return nullptr;
    }
    *position = static_cast<int32>(stage - config.stages.data()) + 1;
    return stage;
}

// What the host tells a panel about the chain it belongs to. An outbound chain's queue goes
// under "path", the name under which the Outbox panel looks for its folder, made absolute as
// send takes it.
BMessage ChainMetadata(const ChainConfig& config)
{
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

void ListStages(const ChainConfig& config)
{
    printf("chain \"%s\" (id %ld, %s), %s\n", PrintableText(config.name).c_str(),
           static_cast<long>(config.id), DirectionText(config.direction),
           PrintableText(config.file).c_str());
    for (size_t i = 0; i < config.stages.size(); i++)
        printf("  %zu  %s\n", i + 1, PrintableText(config.stages[i].addon).c_str());
}

struct Edit {
    std::string kind; // the option without its dashes
    std::string target;
    std::string value;
};

status_t ApplyEdit(PanelDriver& driver, const Edit& edit, std::string* error)
{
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

int Main(int argc, char** argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty())
        return Usage("");
    if (args[0] == "-h" || args[0] == "--help") {
        fputs(kUsage, stdout);
        return kExitOK;
    }
    const std::string command = args[0];
    if (command != "show" && command != "edit")
        return Usage("unknown command \"" + command + "\"");

    std::vector<std::string> positional;
    std::vector<Edit> edits;
    bool showSettings = false;
    bool dryRun = false;
    bool quiet = false;
    for (size_t i = 1; i < args.size(); i++) {
        const std::string& arg = args[i];
        if (arg == "--settings" && command == "show") {
            showSettings = true;
        } else if (arg == "--dry-run" && command == "edit") {
            dryRun = true;
        } else if (arg == "--quiet" && command == "edit") {
            quiet = true;
        } else if (command == "edit" &&
                   (arg == "--set" || arg == "--choose" || arg == "--toggle" ||
                    arg == "--marks" || arg == "--click" || arg == "--browse")) {
            if (i + 1 >= args.size())
                return Usage(arg + " needs a value");
            const std::string& value = args[++i];
            Edit edit{arg.substr(2), value, ""};
            if (edit.kind != "click") {
                size_t equals = value.find('=');
                if (equals == std::string::npos || equals == 0)
                    return Usage(arg + " takes NAME=VALUE, not \"" + value + "\"");
                edit.target = value.substr(0, equals);
                edit.value = value.substr(equals + 1);
            }
            edits.push_back(edit);
        } else if (arg.size() > 1 && arg[0] == '-') {
            return Usage("unknown option \"" + arg + "\" for " + command);
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.empty() || positional.size() > 2 ||
        (command == "edit" && positional.size() != 2))
        return Usage(command == "edit" ? "edit needs CHAIN and STAGE" : "show needs CHAIN");
    if (command == "edit" && edits.empty())
        return Usage("edit needs at least one EDIT");

    ChainConfig config;
    std::string error;
    if (FindChainConfig(positional[0].c_str(), &config, &error) != B_OK)
        return Fail(error);
    if (positional.size() == 1) {
        ListStages(config);
        return kExitOK;
    }
    int32 position = 0;
    ChainStageConfig* stage = FindStage(config, positional[1], &position, &error);
    if (stage == nullptr)
        return Fail(error);

    // The module outlives the driver, which deletes the panel that the module made.
    AddonModule module;
    if (module.Load(stage->addon.c_str(), AddonSearchPath(config.addonPath), &error) != B_OK)
        return Fail(error);
    instantiate_config_panel_func instantiate = module.InstantiateConfigPanel();
    if (instantiate == nullptr)
        return Fail("the add-on \"" + stage->addon + "\" has no configuration panel");

    PanelDriver driver;
    BMessage metadata = ChainMetadata(config);
    BView* panel = instantiate(&stage->settings, &metadata);
    if (panel == nullptr)
        return Fail("the add-on \"" + stage->addon + "\" made no panel");
    driver.Show(panel);

    for (const Edit& edit : edits) {
        if (ApplyEdit(driver, edit, &error) != B_OK)
            return Fail(error + "; nothing was saved");
    }

    BMessage archived;
    status_t status = driver.Archive(stage->settings, &archived);
    fflush(stdout);
    bool printPicture = command == "show" || !quiet;
    if (printPicture) {
        printf("chain \"%s\", stage %ld: %s\n", PrintableText(config.name).c_str(),
               static_cast<long>(position), PrintableText(stage->addon).c_str());
        fputs(driver.Picture().c_str(), stdout);
    }
    if (status != B_OK)
        return Fail("the panel could not archive its settings: " + std::string(status_text(status)));
    if (showSettings || dryRun)
        printf("settings:\n%s", archived.ToString().c_str());
    if (command == "show" || dryRun)
        return kExitOK;

    stage->settings = archived;
    std::string file = config.file;
    if (SaveChainConfig(&config, file.c_str(), &error) != B_OK)
        return Fail(error);
    printf("saved stage %ld (%s) of chain \"%s\" to %s\n", static_cast<long>(position),
           PrintableText(stage->addon).c_str(), PrintableText(config.name).c_str(),
           PrintableText(file).c_str());
    return kExitOK;
}

} // namespace

int main(int argc, char** argv) {
    guard_standard_descriptors();
    return Main(argc, argv);
}
