// mailprefs: shows the configuration panel of a chain's stage as text and edits it through the
// panel's own controls; what the panel archives is saved back into the chain file.
#include <cstdio>

#include "hosts/mailprefs/command.h"
#include "platform/app/program_version.h"
#include "platform/app/standard_descriptors.h"

namespace {

const CommandInfo kCommands[] = {
    {"show", PanelCommand},
    {"edit", PanelCommand},
    {"serve", ServeCommand},
};

int Main(const std::vector<std::string>& args) {
    if (args.empty())
        return Usage("");
    if (args[0] == "-h" || args[0] == "--help") {
        fputs(kUsage, stdout);
        return kExitOK;
    }
    if (args[0] == "--version")
        return print_version("mailprefs");
    for (const CommandInfo& command : kCommands) {
        if (args[0] == command.name)
            return command.run(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
    }
    return Usage("unknown command \"" + args[0] + "\"");
}

} // namespace

int main(int argc, char** argv) {
    guard_standard_descriptors();
    return Main(std::vector<std::string>(argv + 1, argv + argc));
}
