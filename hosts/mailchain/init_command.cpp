// mailchain init: writes starter chains into the chains folder of a fresh setup: an inbound
// chain, and an outbound one when a sendmail-compatible program is found. Existing chains are
// never overwritten.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "hosts/mailchain/command.h"
#include "mailkit/chain/chain_paths.h"
#include "mailkit/chain/chain_store.h"
#include "platform/storage/directory.h"
#include "platform/storage/fd_io.h"
#include "platform/support/printable_text.h"

namespace {

// The inbound chain. Its Rule Sieve stage has no action until one is chosen (mailprefs edit
// or the web page), so that it passes every message meanwhile.
const char kInboundChain[] =
    R"(# The inbound chain that `mailchain init` wrote. `mailchain deliver Home` files one
# message read on standard input (from a fetcher or a transfer agent: docs/mail-setup.md);
# `mailchain run Home ~/Maildir/new` files every message of a folder.
# The format is described in docs/chain-config.md.

name = "Home"
id = 1
direction = "inbound"
# Where messages are filed unless a stage names another folder.
inbox = "~/mail/in"

# First the header parser: later stages read the header fields that it fills in.
[[addon]]
name = "Header Reader"

# One rule, with no action yet: choose one with, for instance,
#   mkdir -p ~/mail/offers
#   mailprefs edit Home "Rule Sieve" --set attr=Subject --set is='*offer*' \
#       --choose do_what="Move To" --browse arg=$HOME/mail/offers
[[addon]]
name = "Rule Sieve"
[addon.settings]
attribute = "Subject"
regex = ""
do_what = -1                # 0 Move To, 1 Set Flags To, 2 Delete Message, 3 Reply With, 4 Set As Read
argument = ""

# At the end of each run, a line such as "3 new messages" (0x20, "Log Window").
[[addon]]
name = "Arrival Herald"
[addon.settings]
notification_method = 0x20
)";

// The outbound chain; @SENDMAIL@ is the program found.
const char kOutboundChain[] =
    R"(# The outbound chain that `mailchain init` wrote. A mail program queues each outgoing
# message with `mailchain queue Out` (reading it on standard input, as it would hand it to
# sendmail), and `mailchain send Out` sends what is pending.
# The format is described in docs/chain-config.md and docs/outbound.md.

name = "Out"
id = 2
direction = "outbound"
# Where queued messages wait.
queue = "~/mail/out"
# The command that takes each message on standard input, run without a shell.
send_command = ["@SENDMAIL@", "-t", "-oi"]

# Makes each queued file the message of the run and marks it "Sent" or "Error".
[[addon]]
name = "Outbox"
[addon.settings]
path = "~/mail/out"
)";

struct StarterChain {
    const char* file; // in the chains folder
    const char* name;
    int32 id;
    std::string text;
};

bool IsExecutableFile(const std::string& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// A sendmail-compatible program: "sendmail" on $PATH, then where systems keep it off a user's
// PATH, then "msmtp" on $PATH; empty when there is none.
std::string FindSendmail() {
    std::vector<std::string> folders;
    const char* path = getenv("PATH");
    std::string list = path != nullptr ? path : "";
    for (size_t start = 0; start <= list.size();) {
        size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        // Only absolute folders: an empty or relative entry would name the current one.
        if (end > start && list[start] == '/')
            folders.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    std::vector<std::string> candidates;
    for (const std::string& folder : folders)
        candidates.push_back(folder + "/sendmail");
    candidates.push_back("/usr/sbin/sendmail");
    candidates.push_back("/usr/lib/sendmail");
    for (const std::string& folder : folders)
        candidates.push_back(folder + "/msmtp");
    for (const std::string& candidate : candidates)
        if (IsExecutableFile(candidate))
            return candidate;
    return "";
}

// A TOML basic string's content: the path with its quote and backslash escaped.
std::string TomlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

// Writes `text` as the new file `path`, whole or not at all: into a hidden temporary file,
// synced, then linked under its name, which fails when that name exists. 0 or an errno.
int CreateFileWhole(const std::string& dir, const std::string& path, const std::string& text) {
    std::string temp;
    int fd = create_temp_file(dir + "/.init-", &temp);
    if (fd < 0)
        return errno;
    int saved = 0;
    ssize_t put = write_fully(fd, text.data(), text.size());
    if (put < 0)
        saved = errno_from_status(static_cast<status_t>(put));
    if (saved == 0 && fsync(fd) != 0)
        saved = errno;
    if (close(fd) != 0 && saved == 0)
        saved = errno;
    if (saved == 0 && link(temp.c_str(), path.c_str()) != 0)
        saved = errno;
    unlink(temp.c_str());
    return saved;
}

void SyncFolder(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

int Init(CommandCall&) {
    std::string dir = ChainConfigDir();
    std::vector<StarterChain> chains = {{"home.toml", "Home", 1, kInboundChain}};
    std::string sendmail = FindSendmail();
    if (!sendmail.empty()) {
        std::string text = kOutboundChain;
        text.replace(text.find("@SENDMAIL@"), strlen("@SENDMAIL@"), TomlEscaped(sendmail));
        chains.push_back({"out.toml", "Out", 2, text});
    }

    // Nothing is written when a starter chain would take the file, name or ID of a chain that
    // exists: a second chain of the same name or ID would make both ambiguous.
    std::vector<ChainConfig> existing;
    std::vector<std::string> errors;
    ListChainConfigs(&existing, &errors, dir.c_str());
    std::vector<std::string> clashes;
    for (const StarterChain& chain : chains) {
        std::string path = dir + "/" + chain.file;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0)
            clashes.push_back(path + " exists");
        for (const ChainConfig& config : existing) {
            if (config.file == path)
                continue;
            if (config.name == chain.name)
                clashes.push_back(config.file + " already has the name \"" + chain.name + "\"");
            else if (config.id == chain.id)
                clashes.push_back(config.file + " already has the id " + std::to_string(chain.id));
        }
    }
    if (!clashes.empty()) {
        for (const std::string& clash : clashes)
            print_error(clash);
        print_error("nothing written: init only starts a fresh setup and never overwrites a chain "
                    "(mailchain list shows the chains there are)");
        return kExitCantCreate;
    }

    status_t status = create_directory(dir.c_str(), 0700);
    if (status != B_OK) {
        print_error(dir + ": " + status_text(status));
        return kExitCantCreate;
    }
    std::vector<std::string> written;
    for (const StarterChain& chain : chains) {
        std::string path = dir + "/" + chain.file;
        int saved = CreateFileWhole(dir, path, chain.text);
        if (saved != 0) {
            // All or nothing: a chain written a moment ago by this run goes again.
            for (const std::string& done : written)
                unlink(done.c_str());
            print_error(path + ": " + strerror(saved) + "; nothing written");
            return kExitCantCreate;
        }
        written.push_back(path);
    }
    SyncFolder(dir);

    printf("Wrote %s: the inbound chain \"Home\", filing into ~/mail/in.\n",
           PrintableText(written[0]).c_str());
    if (!sendmail.empty())
        printf("Wrote %s: the outbound chain \"Out\", sending with %s.\n",
               PrintableText(written[1]).c_str(), PrintableText(sendmail).c_str());
    else
        printf("No sendmail-compatible program found (sendmail, msmtp): no outbound chain.\n");
    printf("Next: mailchain list; mailprefs edit Home \"Rule Sieve\" ... gives the rule an "
           "action.\n");
    return kExitOK;
}

const MailchainCommand kInit({
    .name = "init",
    .synopsis = "",
    .summary = "write starter chains into a fresh setup",
    .run = Init,
});

} // namespace
