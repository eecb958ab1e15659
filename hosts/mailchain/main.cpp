// mailchain: runs the user's mail chains (docs/man/mailchain.1).
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "hosts/mailchain/command.h"
#include "hosts/mailchain/daemon_app.h"
#include "platform/app/program_version.h"
#include "platform/app/standard_descriptors.h"

namespace {

void PrintUsage(FILE* out) {
    fprintf(out, "usage: mailchain COMMAND [OPTIONS] [ARGUMENTS]\n\ncommands:\n");
    for (const CommandInfo& command : MailchainCommands()) {
        std::string head = std::string(command.name) + " " + command.synopsis;
        fprintf(out, "  %-44s %s\n", head.c_str(), command.summary);
    }
    fprintf(out, "\noptions of the commands that run a chain:\n"
                 "  --show-headers  print the header fields that travelled with each message\n"
                 "  -v, --verbose   say on standard error where each message went, and show\n"
                 "                  there the alerts (else only in the journal or the log\n"
                 "                  file ~/.local/state/quillmail/deliveries.log)\n"
                 "  -h, --help      this text\n"
                 "  --version       print the version\n"
                 "\nChains are read from $QUILLMAIL_CONFIG_DIR/chains, else\n"
                 "$XDG_CONFIG_HOME/quillmail/chains, else ~/.config/quillmail/chains.\n");
}

int RunCommand(const std::vector<std::string>& argv);

int Dispatch(const std::vector<std::string>& argv) {
    for (const std::string& arg : argv) {
        if (arg == "--")
            break;
        if (arg == "-h" || arg == "--help") {
            PrintUsage(stdout);
            return kExitOK;
        }
        if (arg == "--version")
            return print_version("mailchain");
    }
    // Options may also come before the command: "mailchain --show-headers deliver Home".
    std::vector<std::string> args = argv;
    size_t command = 0;
    while (command < args.size() && args[command].size() > 1 && args[command][0] == '-' &&
           args[command] != "--")
        command++;
    if (command > 0 && command < args.size())
        std::rotate(args.begin(), args.begin() + command, args.begin() + command + 1);
    return RunCommand(args);
}

int RunCommand(const std::vector<std::string>& argv) {
    if (argv.empty() || argv[0] == "help") {
        PrintUsage(argv.empty() ? stderr : stdout);
        return argv.empty() ? kExitUsage : kExitOK;
    }
    for (const CommandInfo& command : MailchainCommands()) {
        if (argv[0] == command.name)
            return command.run(std::vector<std::string>(argv.begin() + 1, argv.end()));
    }
    PrintError("unknown command \"" + argv[0] + "\" (mailchain -h lists them)");
    return kExitUsage;
}

} // namespace

int main(int argc, char** argv) {
    // Nothing is done yet: a temporary failure, so a transfer agent keeps the message.
    guard_standard_descriptors(kExitTempFail);
    // A notice that cannot be written (standard output or error a closed pipe) must never end
    // the program in the middle of filing or sending, nor change its status: writes to a
    // closed pipe fail with EPIPE instead, and notices ignore their failures.
    signal(SIGPIPE, SIG_IGN);
    // The daemon's application object comes first: add-ons post their requests to it, and it
    // handles them on its own thread, after the call that posted them. The thread starts with
    // the first request, so a command whose add-ons post nothing runs on one thread.
    MailDaemonApp app;
    app.RunWhenPosted();
    int status = Dispatch(std::vector<std::string>(argv + 1, argv + argc));
    // Requests posted during the run are handled before the program ends.
    app.Quit();
    return status;
}
