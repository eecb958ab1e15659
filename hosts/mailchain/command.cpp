#include "hosts/mailchain/command.h"

#include <algorithm>
#include <cstdio>

#include "hosts/mailchain/progress_line.h"
#include "platform/support/printable_text.h"

namespace {

std::vector<CommandInfo>& Registry() {
    static std::vector<CommandInfo> commands;
    return commands;
}

} // namespace

MailchainCommand::MailchainCommand(const CommandInfo& info) {
    Registry().push_back(info);
}

std::vector<CommandInfo> MailchainCommands() {
    std::vector<CommandInfo> commands = Registry();
    std::sort(commands.begin(), commands.end(), [](const CommandInfo& a, const CommandInfo& b) {
        return std::string(a.name) < b.name;
    });
    return commands;
}

void PrintError(const std::string& text) {
    ClearProgressLine();
    fprintf(stderr, "mailchain: %s\n", PrintableText(text).c_str());
    fflush(stderr);
}
