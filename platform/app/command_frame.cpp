/*
 * Turns a program's arguments into one call of a registered command, or into usage text, a version
 * or an error line. Commands enter a shared registry through static objects; run_program stores
 * the program's description first, because the usage and error functions read the name, notes and
 * exit status from it. It then answers the common options and passes the rest to RunCommand, whose
 * result is the exit status.
 */
#include "platform/app/command_frame.h"

#include <algorithm>
#include <cstdio>

#include "platform/app/program_version.h"
#include "platform/support/printable_text.h"

namespace {

std::vector<ProgramCommand>& Registry() {
    // A local static exists from the first call, so registrations work whatever order the files'
    // static objects are constructed in.
    static std::vector<ProgramCommand> commands;
    return commands;
}

ProgramInfo gProgram = {"", ""};

const ProgramCommand* FindCommand(const std::vector<ProgramCommand>& commands,
                                  const std::string& name) {
    for (const ProgramCommand& command : commands) {
        if (name == command.name)
            return &command;
    }
    return nullptr;
}

std::string CommandHead(const ProgramCommand& command) {
    std::string head = command.name;
    if (command.synopsis[0] != '\0')
        head += std::string(" ") + command.synopsis;
    return head;
}

int RunCommand(const std::vector<std::string>& args) {
    // No arguments is a usage error, so the text goes to standard error with the usage status; an
    // explicit "help" was asked for, so it goes to standard output with success.
    if (args.empty() || (gProgram.sharedOptions && args[0] == "help")) {
        fputs(usage_text().c_str(), args.empty() ? stderr : stdout);
        return args.empty() ? gProgram.usageStatus : kExitOK;
    }
    // FindCommand returns a pointer into this copy, which must therefore stay alive until the
    // command has run.
    std::vector<ProgramCommand> commands = registered_commands();
    if (const ProgramCommand* command = FindCommand(commands, args[0]))
        return command->run(std::vector<std::string>(args.begin() + 1, args.end()));
    std::string message = "unknown command \"" + args[0] + "\"";
    if (!gProgram.usageOnError)
        message += std::string(" (") + gProgram.name + " -h lists them)";
    return usage_error(message);
}

} // namespace

CommandRegistration::CommandRegistration(ProgramCommand command) {
    Registry().push_back(std::move(command));
}

void set_program(const ProgramInfo& program) {
    gProgram = program;
}

std::vector<ProgramCommand> registered_commands() {
    std::vector<ProgramCommand> commands = Registry();
    std::sort(commands.begin(), commands.end(),
              [](const ProgramCommand& a, const ProgramCommand& b) {
                  // One side is made a std::string so that the names' text is compared, not their
                  // addresses.
                  return std::string(a.name) < b.name;
              });
    return commands;
}

int run_program(const ProgramInfo& program, const std::vector<std::string>& args) {
    set_program(program);
    if (!program.sharedOptions) {
        if (!args.empty() && (args[0] == "-h" || args[0] == "--help")) {
            fputs(usage_text().c_str(), stdout);
            return kExitOK;
        }
        if (!args.empty() && args[0] == "--version")
            return print_version(program.name);
        return RunCommand(args);
    }
    // Everything after "--" belongs to the command, so a "--help" there is passed on as a plain
    // argument.
    for (const std::string& arg : args) {
        if (arg == "--")
            break;
        if (arg == "-h" || arg == "--help") {
            fputs(usage_text().c_str(), stdout);
            return kExitOK;
        }
        if (arg == "--version")
            return print_version(program.name);
    }
    // The shared options before the command go behind it: "mailchain -v run Home x".
    std::vector<std::string> moved = args;
    size_t command = 0;
    // A lone "-" is not taken for an option, hence the size test.
    while (command < moved.size() && moved[command].size() > 1 && moved[command][0] == '-' &&
           moved[command] != "--")
        command++;
    // Moves only the command to the front and keeps the options in order: "-v run Home x" has
    // command = 1 and becomes "run -v Home x". With options alone there is nothing to move.
    if (command > 0 && command < moved.size())
        std::rotate(moved.begin(), moved.begin() + command, moved.begin() + command + 1);
    return RunCommand(moved);
}

std::string usage_text() {
    std::vector<ProgramCommand> commands = registered_commands();
    if (commands.empty())
        return gProgram.notes;
    std::string text =
        std::string("usage: ") + gProgram.name + " COMMAND [OPTIONS] [ARGUMENTS]\n\ncommands:\n";
    size_t width = 0;
    for (const ProgramCommand& command : commands)
        width = std::max(width, CommandHead(command).size());
    for (const ProgramCommand& command : commands) {
        std::string head = CommandHead(command);
        // Pads to the longest head plus one space, so the summaries line up: with heads of 4 and 9
        // characters, width is 9 and they get 6 and 1 spaces.
        text += "  " + head + std::string(width - head.size() + 1, ' ') + command.summary + "\n";
    }
    return text + "\n" + gProgram.notes;
}

std::string command_usage(const ProgramCommand& command) {
    return std::string("usage: ") + gProgram.name + " " + CommandHead(command);
}

void print_error(const std::string& text) {
    // Standard output is buffered; flushing it first keeps the error after earlier output when
    // both go to the same place.
    fflush(stdout);
    fprintf(stderr, "%s: %s\n", gProgram.name, PrintableText(text).c_str());
    fflush(stderr);
}

int usage_error(const std::string& message) {
    if (!message.empty())
        print_error(message);
    if (gProgram.usageOnError) {
        fflush(stdout);
        fputs(usage_text().c_str(), stderr);
    }
    return gProgram.usageStatus;
}

int report_failure(const std::string& message) {
    print_error(message);
    return kExitFailure;
}
