// The commands of mailchain, on the programs' command frame (platform/app/command_frame.h).
// Each command is a file of its own that registers itself with a static MailchainCommand,
// naming what it needs before it runs: which options it takes, how many arguments, and the
// chain it runs on. The frame checks those, and says what is wrong, before the command runs.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "mailkit/chain/chain_config.h"
#include "platform/app/command_frame.h"

class ChainRunner;
class FilingStage;

// The options of the commands that run a chain.
struct RunFlags {
    bool showHeaders = false;
    bool verbose = false;
};

// What a command is handed: its options, its chain and the arguments after that.
struct CommandCall {
    RunFlags flags;
    ChainConfig config;            // when the command takes a chain
    std::vector<std::string> args; // the arguments after the chain
    const char* notDone = nullptr; // as MailchainCommandInfo says

    // A runner for the chain with every stage started (after saying what ChainWarnings finds
    // in it: SayChainWarnings) and, inbound, the filing stage after them, also in `filing` when
    // given. Null when a stage cannot start: that is said then, as the command says its
    // failures, and `status` is the command's status for it.
    std::unique_ptr<ChainRunner> StartChain(int* status, FilingStage** filing = nullptr) const;
};

// The options a command takes: none, -v (--verbose), or -v and --show-headers.
enum class CommandOptions { kNone, kVerbose, kVerboseAndHeaders };
// The chain a command runs on, named by its first argument.
enum class ChainUse { kNone, kInbound, kOutbound };
// Where the notices of the run go (SendNotices): left as they are, the alerts, or the alerts
// and the attribute warnings.
enum class CommandNotices { kUnchanged, kAlerts, kAlertsAndWarnings };

// One command, given with designated initializers:
//   const MailchainCommand kList({.name = "list", .synopsis = "", .summary = "...", .run = List});
struct MailchainCommandInfo {
    const char* name;
    const char* synopsis; // the arguments, as the usage text shows them
    const char* summary;  // one line
    int (*run)(CommandCall& call);
    CommandOptions options = CommandOptions::kNone;
    ChainUse chain = ChainUse::kNone;
    size_t args = 0;       // arguments after the chain, at least
    bool moreArgs = false; // more may follow
    CommandNotices notices = CommandNotices::kUnchanged;
    // A command that takes a message from its caller (a transfer agent, a mail program): what
    // its failures begin with ("message not filed"). Whatever stops such a command before its
    // work asks the caller to try again (kExitTempFail). Null for a command that a person
    // runs: a chain that cannot be read or started is then kExitConfig, one of the wrong
    // direction kExitUsage.
    const char* notDone = nullptr;
    // Called before the chain is looked up: what must hold from the command's start.
    void (*prepare)() = nullptr;
};

class MailchainCommand {
  public:
    explicit MailchainCommand(const MailchainCommandInfo& info);

  private:
    CommandRegistration fRegistration;
};

// The names run_command.cpp's body still uses, while its batch matching moves into the kit;
// they go with that move.
inline void PrintError(const std::string& text) {
    print_error(text);
}
constexpr int kExitSomeFailed = kExitFailure;
