// mailchain: runs the user's mail chains (docs/man/mailchain.1). Its commands register
// themselves (command.h); the frame dispatches to them.
#include <csignal>
#include <string>
#include <vector>

#include "hosts/mailchain/daemon_app.h"
#include "platform/app/command_frame.h"
#include "platform/app/standard_descriptors.h"

namespace {

const ProgramInfo kMailchain = {
    "mailchain",
    "options of the commands that run a chain:\n"
    "  --show-headers  print the header fields that travelled with each message\n"
    "  -v, --verbose   say on standard error where each message went, and show\n"
    "                  there the alerts (else only in the journal or the log\n"
    "                  file ~/.local/state/quillmail/deliveries.log)\n"
    "  -h, --help      this text\n"
    "  --version       print the version\n"
    "\nChains are read from $QUILLMAIL_CONFIG_DIR/chains, else\n"
    "$XDG_CONFIG_HOME/quillmail/chains, else ~/.config/quillmail/chains.\n",
    kExitUsage,
    false,
    true,
};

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
    int status = run_program(kMailchain, std::vector<std::string>(argv + 1, argv + argc));
    // Requests posted during the run are handled before the program ends.
    app.Quit();
    return status;
}
