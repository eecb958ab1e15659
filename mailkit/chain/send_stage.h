// The host's sending stage of outbound chains: hands each message to a sendmail-compatible
// command on its standard input. The command's exit status is the message's result.
#pragma once

#include <string>
#include <vector>

#include "mailkit/chain/chain_runner.h"

// The command used when a chain names none: the system's sendmail, taking the recipients
// from the header (-t) and not ending the message at a line of a single dot (-oi).
std::vector<std::string> DefaultSendCommand();

// The chain file's keys of the two options below.
inline constexpr char kSendCommandKey[] = "send_command";
inline constexpr char kSendTimeoutKey[] = "send_timeout";

// The chain's "send_command" option: an array of strings (the program and its arguments) or
// one string (the program alone); DefaultSendCommand() when absent. Any other type, or an
// empty program name, is refused with `error` saying so.
status_t ChainSendCommand(const ChainConfig& config, std::vector<std::string>* command,
                          std::string* error);

// How long the command may take for one message when a chain sets no "send_timeout": five
// minutes, far more than a transfer agent needs to take a message, little enough that a
// command that hangs does not hold the queue for long.
constexpr int32 kDefaultSendTimeout = 300;

// The chain's "send_timeout" option: whole seconds, at least 1; kDefaultSendTimeout when
// absent. Anything else is refused with `error` saying so.
status_t ChainSendTimeout(const ChainConfig& config, int32* seconds, std::string* error);

// Runs `command` without a shell (a program name without a slash is looked up in PATH), with
// the bytes of `io` from its first byte, unchanged, on its standard input; its standard output
// goes to our standard error. B_OK when it exits with 0. Otherwise an error, and `reason` says
// why: the exit status, the signal that killed it, why it could not be started, or why the
// message could not be read (the command is then killed before it sees the end of its input,
// so that a cut message is never sent). An empty message is refused without running it.
// The command runs in a process group of its own and is killed when this thread ends, also
// by SIGKILL. When it has not ended `timeoutSeconds` after its start (taking the message
// included), its whole group is ended (SIGTERM, then SIGKILL after two seconds) and the
// result is B_TIMED_OUT.
status_t RunSendCommand(const std::vector<std::string>& command, BPositionIO* io,
                        std::string* reason, int32 timeoutSeconds = kDefaultSendTimeout);

class SendStage : public HostStage {
  public:
    SendStage(std::vector<std::string> command, int32 timeoutSeconds);
    const char* Name() const override { return "sending"; }
    // Sends the message stream; `where` is the message's file, which stays where it is.
    status_t Process(ChainMessage& message, std::string* reason, std::string* where) override;

  private:
    std::vector<std::string> fCommand;
    int32 fTimeout;
};
