// The commands of mailchain. Each command lives in a file of its own and registers itself
// with a static MailchainCommand, so that adding one touches no other file.
#pragma once

#include <string>
#include <vector>

struct CommandInfo {
    const char* name;
    const char* synopsis;                             // the arguments, as the usage text shows them
    const char* summary;                              // one line
    int (*run)(const std::vector<std::string>& args); // args after the command name
};

class MailchainCommand {
  public:
    explicit MailchainCommand(const CommandInfo& info);
};

// Registered commands, sorted by name.
std::vector<CommandInfo> MailchainCommands();

// Exit statuses (those of sysexits.h where one fits).
enum {
    kExitOK = 0,
    kExitSomeFailed = 1, // run: a message was not filed (left in place); send: one was not sent
    kExitUsage = 64,
    kExitDataErr = 65,    // deliver: the input holds no message
    kExitCantCreate = 73, // queue: the status cannot be stored (a retry cannot help); init: taken
    kExitTempFail = 75,   // not done now, and nothing of it kept; the caller tries again
    kExitConfig = 78,     // a chain that cannot be read or started
};

// Prints "mailchain: " + text on standard error, one line: control characters are escaped.
void PrintError(const std::string& text);
