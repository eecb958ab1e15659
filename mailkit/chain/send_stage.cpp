#include "mailkit/chain/send_stage.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/storage/fd_io.h"

extern char** environ;

namespace {

const char kSendCommandKey[] = "send_command";
constexpr size_t kChunk = 65536;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Writes all of `data` to the pipe. SIGPIPE is held back while writing, so that a command that
// stops reading gives EPIPE here instead of ending this process; a SIGPIPE that the write
// raised is taken off again.
int WriteAll(int fd, const char* data, size_t size) {
    sigset_t pipeOnly, old, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    ssize_t put = write_fully(fd, data, size);
    int error = put < 0 ? errno_from_status((status_t)put) : 0;
    if (error == EPIPE && !wasPending) {
        struct timespec none = {0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return error;
}

// Starts `command` with `input` as its standard input and our standard error as its output.
int Spawn(const std::vector<std::string>& command, int input, pid_t* pid) {
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, STDERR_FILENO, STDOUT_FILENO);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    // The command starts with no signal blocked and SIGPIPE at its default, whatever ours are.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    int error = posix_spawnp(pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return error;
}

// The wait status of `pid`, or the errno of a failed wait.
int Wait(pid_t pid, int* waitStatus) {
    while (waitpid(pid, waitStatus, 0) < 0) {
        if (errno != EINTR)
            return errno;
    }
    return 0;
}

} // namespace

std::vector<std::string> DefaultSendCommand() {
    return {"/usr/sbin/sendmail", "-t", "-oi"};
}

status_t ChainSendCommand(const ChainConfig& config, std::vector<std::string>* command,
                          std::string* error) {
    type_code type = 0;
    int32 count = 0;
    if (config.options.GetInfo(kSendCommandKey, &type, &count) != B_OK) {
        *command = DefaultSendCommand();
        return B_OK;
    }
    std::string where =
        (config.file.empty() ? Quoted(config.name) : config.file) + ": " + Quoted(kSendCommandKey);
    if (type != B_STRING_TYPE) {
        if (error)
            *error = where + " must be a string or an array of strings";
        return B_BAD_TYPE;
    }
    std::vector<std::string> words;
    for (int32 i = 0; i < count; i++)
        words.push_back(config.options.FindString(kSendCommandKey, i));
    if (words.empty() || words[0].empty()) {
        if (error)
            *error = where + " names no program";
        return B_BAD_VALUE;
    }
    *command = std::move(words);
    return B_OK;
}

status_t RunSendCommand(const std::vector<std::string>& command, BPositionIO* io,
                        std::string* reason) {
    std::string scratch;
    std::string& why = reason ? *reason : scratch;
    if (command.empty() || command[0].empty()) {
        why = "no send command";
        return B_BAD_VALUE;
    }
    const std::string program = Quoted(command[0]);
    if (io == nullptr) {
        why = "no message stream";
        return B_BAD_VALUE;
    }

    // The first piece is read before the command starts: a message that cannot be read at all
    // never reaches it.
    std::vector<char> buffer(kChunk);
    io->Seek(0, SEEK_SET);
    ssize_t got = io->Read(buffer.data(), buffer.size());
    if (got < 0) {
        why = std::string("cannot read the message: ") + status_text((status_t)got);
        return (status_t)got;
    }
    if (got == 0) {
        why = "the message is empty";
        return B_BAD_DATA;
    }

    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0) {
        status_t status = status_from_errno(errno);
        why = "cannot run " + program + ": " + status_text(status);
        return status;
    }
    pid_t pid = -1;
    int spawnError = Spawn(command, pipeFds[0], &pid);
    close(pipeFds[0]);
    if (spawnError != 0) {
        close(pipeFds[1]);
        status_t status = status_from_errno(spawnError);
        why = "cannot run " + program + ": " + status_text(status);
        return status;
    }

    status_t readStatus = B_OK;
    int writeError = 0;
    while (got > 0) {
        writeError = WriteAll(pipeFds[1], buffer.data(), (size_t)got);
        if (writeError != 0)
            break;
        got = io->Read(buffer.data(), buffer.size());
        if (got < 0)
            readStatus = (status_t)got;
    }
    // A message that could not be handed over whole must not be sent: the command is killed
    // before it sees the end of its input.
    bool cut = readStatus != B_OK || (writeError != 0 && writeError != EPIPE);
    if (cut)
        kill(pid, SIGKILL);
    close(pipeFds[1]);
    int waitStatus = 0;
    int waitError = Wait(pid, &waitStatus);

    if (readStatus != B_OK) {
        why = std::string("cannot read the message: ") + status_text(readStatus);
        return readStatus;
    }
    if (cut) {
        status_t status = status_from_errno(writeError);
        why = "cannot hand the message to " + program + ": " + status_text(status);
        return status;
    }
    if (waitError != 0) {
        status_t status = status_from_errno(waitError);
        why = "cannot learn how " + program + " ended: " + status_text(status);
        return status;
    }
    if (WIFEXITED(waitStatus)) {
        int code = WEXITSTATUS(waitStatus);
        if (code == 0)
            return B_OK;
        why = program + " exited with status " + std::to_string(code);
        return B_ERROR;
    }
    if (WIFSIGNALED(waitStatus)) {
        int signal = WTERMSIG(waitStatus);
        why = program + " was killed by signal " + std::to_string(signal) + " (" +
              strsignal(signal) + ")";
        return B_INTERRUPTED;
    }
    why = program + " ended in an unknown way";
    return B_ERROR;
}

SendStage::SendStage(std::vector<std::string> command) : fCommand(std::move(command)) {}

status_t SendStage::Process(ChainMessage& message, std::string* reason, std::string* where) {
    if (where)
        *where = message.entry.PathName();
    return RunSendCommand(fCommand, message.io, reason);
}
