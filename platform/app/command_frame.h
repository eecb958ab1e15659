// The frame of the programs' command lines: the commands a program registers, the usage text
// made from them, the dispatch of `PROGRAM COMMAND ARGUMENTS...`, the exit statuses, and the
// lines a program prints about what went wrong. A new command is one file of its program: a
// function and the static CommandRegistration that names it.
#pragma once

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

// The programs' exit statuses: those of sysexits.h where one fits. Each manual page lists
// which of them its program gives, and when.
enum ExitStatus : int {
    kExitOK = 0,
    kExitFailure = 1,     // some of the work was not done (the manual page says what)
    kExitArguments = 2,   // a usage error of a program whose manual page has always said 2
    kExitUsage = 64,      // EX_USAGE
    kExitDataErr = 65,    // EX_DATAERR: the input cannot ever give what was asked
    kExitCantCreate = 73, // EX_CANTCREAT: what is to be made cannot be made; a retry cannot help
    kExitTempFail = 75,   // EX_TEMPFAIL: not done now, and nothing of it kept; try again
    kExitConfig = 78,     // EX_CONFIG: a configuration that cannot be read or started
};

// One command of a program.
struct ProgramCommand {
    const char* name;
    const char* synopsis; // its arguments, as the usage text shows them
    const char* summary;  // one line
    std::function<int(const std::vector<std::string>& args)> run; // the arguments after the name
};

// Registers a command, from a static object of the file that holds it:
//   const CommandRegistration kList({"list", "", "show the chains", List});
class CommandRegistration {
  public:
    explicit CommandRegistration(ProgramCommand command);
};

// What a program's command line is like, beyond its commands.
struct ProgramInfo {
    const char* name;
    // The usage text after the list of commands (or the whole text of a program without
    // commands): options, and where things are.
    const char* notes;
    // The exit status of a usage error.
    int usageStatus = kExitUsage;
    // A usage error prints the usage text after its line on standard error.
    bool usageOnError = false;
    // Options that the commands share may come before the command ("mailchain -v run ...");
    // -h, --help and --version count anywhere before "--", and `help` is a command too.
    // Otherwise they count only in place of the command.
    bool sharedOptions = false;
};

// Makes `program` the one whose name the lines below carry (run_program does it too).
void set_program(const ProgramInfo& program);

// The registered commands, sorted by name.
std::vector<ProgramCommand> registered_commands();

// Runs the command that `args` (the program's arguments) names; -h, --help, --version and a
// missing or unknown command are answered here. Returns the exit status.
int run_program(const ProgramInfo& program, const std::vector<std::string>& args);

// The usage text: "usage: PROGRAM COMMAND ...", the commands with their synopses and
// summaries, then the program's notes.
std::string usage_text();
// "usage: PROGRAM COMMAND SYNOPSIS", one command's line.
std::string command_usage(const ProgramCommand& command);

// Prints "PROGRAM: " + text on standard error, one line (control characters escaped), after
// what standard output holds.
void print_error(const std::string& text);
// Prints `message` (when there is one) as print_error does, and the usage text when the
// program asks for it; the program's usage status.
int usage_error(const std::string& message);
// print_error(message); kExitFailure.
int report_failure(const std::string& message);
