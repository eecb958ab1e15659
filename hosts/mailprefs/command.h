// The commands of mailprefs: one table in main.cpp names them; each command parses its own
// arguments into a request and then does the work, so that the two stay apart.
#pragma once

#include <string>
#include <vector>

struct CommandInfo {
    const char* name;
    int (*run)(const std::string& command, const std::vector<std::string>& args);
};

enum { kExitOK = 0, kExitFailure = 1, kExitUsage = 2 };

// The usage text, as `-h` prints it.
extern const char kUsage[];

// Prints "mailprefs: " + message on standard error; kExitFailure.
int Fail(const std::string& message);
// Prints the message (when there is one) and the usage text on standard error; kExitUsage.
int Usage(const std::string& message);

// `mailprefs show` and `mailprefs edit` (panel_command.cpp).
int PanelCommand(const std::string& command, const std::vector<std::string>& args);
// `mailprefs serve` (serve_command.cpp).
int ServeCommand(const std::string& command, const std::vector<std::string>& args);
