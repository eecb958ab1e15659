#include "mailkit/chain/send_stage.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <linux/close_range.h>
#include <poll.h>
#include <pthread.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/storage/fd_io.h"

extern char** environ;

namespace {

constexpr size_t kChunk = 65536;
constexpr long long kStopGraceMilliseconds = 2000;

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Where a chain's option `key` is, for a refusal: the chain file (else the chain's name) and
// the key.
std::string OptionPlace(const ChainConfig& config, const char* key) {
    return (config.file.empty() ? Quoted(config.name) : config.file) + ": " + Quoted(key);
}

// Milliseconds left until `deadline` (CLOCK_MONOTONIC), never below 0.
int MillisecondsLeft(const timespec& deadline) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    long long left =
        (deadline.tv_sec - now.tv_sec) * 1000LL + (deadline.tv_nsec - now.tv_nsec) / 1000000;
    return left <= 0 ? 0 : left > INT_MAX ? INT_MAX : (int)left;
}

timespec DeadlineIn(long long milliseconds) {
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += (time_t)(milliseconds / 1000);
    deadline.tv_nsec += (long)(milliseconds % 1000) * 1000000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec++;
        deadline.tv_nsec -= 1000000000;
    }
    return deadline;
}

// Writes all of `data` to the non-blocking pipe before `deadline`: 0, the errno of a failed
// write, or ETIMEDOUT. SIGPIPE is held back while writing, so that a command that stops
// reading gives EPIPE here instead of ending this process; a SIGPIPE that the write raised is
// taken off again.
int WriteAll(int fd, const char* data, size_t size, const timespec& deadline) {
    sigset_t pipeOnly, old, pending;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeOnly, &old);
    sigpending(&pending);
    bool wasPending = sigismember(&pending, SIGPIPE) == 1;

    int error = 0;
    while (size > 0) {
        ssize_t put = write(fd, data, size);
        if (put > 0) {
            data += put;
            size -= (size_t)put;
            continue;
        }
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0 && errno != EAGAIN) {
            error = errno;
            break;
        }
        pollfd writable = {fd, POLLOUT, 0};
        int left = MillisecondsLeft(deadline);
        if (left == 0 || (poll(&writable, 1, left) == 0 && MillisecondsLeft(deadline) == 0)) {
            error = ETIMEDOUT;
            break;
        }
    }
    if (error == EPIPE && !wasPending) {
        struct timespec none = {0, 0};
        while (sigtimedwait(&pipeOnly, nullptr, &none) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return error;
}

// The file that execve is to run for `program`: itself when it holds a slash, else the first
// executable file of that name in PATH. 0, or the errno that running it would give.
int FindProgram(const std::string& program, std::string* path) {
    if (program.find('/') != std::string::npos) {
        *path = program;
        return 0;
    }
    const char* search = getenv("PATH");
    std::string dirs =
        search != nullptr && search[0] != '\0' ? search : "/usr/local/bin:/usr/bin:/bin";
    int error = ENOENT;
    for (size_t start = 0; start <= dirs.size();) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        std::string dir = dirs.substr(start, end - start);
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (access(candidate.c_str(), X_OK) == 0) {
                *path = candidate;
                return 0;
            }
            error = EACCES;
        }
        start = end + 1;
    }
    return error;
}

// In the child, between fork and exec: only async-signal-safe calls. The command gets a
// process group of its own (so that a time limit can end everything it started) and dies
// with the thread that started it (PR_SET_PDEATHSIG), even when this process is killed with
// SIGKILL; a parent that is already gone is caught by comparing getppid.
[[noreturn]] void StartChild(pid_t parent, int input, int report, const char* path,
                             char* const* argv) {
    setpgid(0, 0);
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
        _exit(127);
    if (dup2(input, STDIN_FILENO) < 0 || dup2(STDERR_FILENO, STDOUT_FILENO) < 0)
        _exit(127);
    // Every other descriptor closes on exec, the report pipe included.
    if (close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
        for (int fd = STDERR_FILENO + 1; fd < 1024; fd++)
            fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    // The command starts with no signal blocked and SIGPIPE at its default, whatever ours are.
    struct sigaction defaults = {};
    defaults.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(path, argv, environ);
    int error = errno;
    ssize_t ignored = write(report, &error, sizeof error);
    (void)ignored;
    _exit(127);
}

// Starts `command` with `input` as its standard input and our standard error as its output.
// 0, or the errno of why it could not be started.
int Spawn(const std::vector<std::string>& command, int input, pid_t* pid) {
    std::string path;
    if (int error = FindProgram(command[0], &path))
        return error;
    std::vector<char*> argv;
    for (const std::string& arg : command)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    // The child says on this pipe why exec failed; it closes unwritten when exec succeeds.
    int report[2];
    if (pipe2(report, O_CLOEXEC) != 0)
        return errno;
    pid_t parent = getpid();
    pid_t child = fork();
    if (child < 0) {
        int error = errno;
        close(report[0]);
        close(report[1]);
        return error;
    }
    if (child == 0)
        StartChild(parent, input, report[1], path.c_str(), argv.data());
    close(report[1]);
    setpgid(child, child); // also here, so that the group exists before any kill of it
    int error = 0;
    ssize_t got;
    while ((got = read(report[0], &error, sizeof error)) < 0 && errno == EINTR) {
    }
    close(report[0]);
    if (got == (ssize_t)sizeof error) {
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
        }
        return error;
    }
    *pid = child;
    return 0;
}

// Waits for `pid` to end before `deadline`, without reaping it. True when it has ended.
bool EndsBefore(pid_t pid, const timespec& deadline) {
    int pidFd = (int)syscall(SYS_pidfd_open, pid, 0);
    for (;;) {
        siginfo_t info = {};
        if (waitid(P_PID, (id_t)pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
        int left = MillisecondsLeft(deadline);
        if (left == 0) {
            if (pidFd >= 0)
                close(pidFd);
            return false;
        }
        if (pidFd >= 0) {
            pollfd ended = {pidFd, POLLIN, 0};
            poll(&ended, 1, left);
        } else {
            usleep(left < 10 ? left * 1000 : 10000);
        }
    }
    if (pidFd >= 0)
        close(pidFd);
    return true;
}

// Ends the command's whole process group: SIGTERM, and SIGKILL for what is left after a grace
// time. The command is not reaped before the last kill, so that its pid, the group's number,
// cannot be taken by another process meanwhile.
void EndGroup(pid_t pid) {
    kill(-pid, SIGTERM);
    EndsBefore(pid, DeadlineIn(kStopGraceMilliseconds));
    kill(-pid, SIGKILL);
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
    const std::string where = OptionPlace(config, kSendCommandKey);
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

status_t ChainSendTimeout(const ChainConfig& config, int32* seconds, std::string* error) {
    type_code type = 0;
    int32 count = 0;
    if (config.options.GetInfo(kSendTimeoutKey, &type, &count) != B_OK) {
        *seconds = kDefaultSendTimeout;
        return B_OK;
    }
    int32 value = 0;
    if (type != B_INT32_TYPE || count != 1 ||
        config.options.FindInt32(kSendTimeoutKey, &value) != B_OK || value < 1) {
        if (error)
            *error = OptionPlace(config, kSendTimeoutKey) +
                     " must be a whole number of seconds, at least 1";
        return B_BAD_VALUE;
    }
    *seconds = value;
    return B_OK;
}

status_t RunSendCommand(const std::vector<std::string>& command, BPositionIO* io,
                        std::string* reason, int32 timeoutSeconds) {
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

    // The time limit counts from the start of the command: taking the message and answering.
    const timespec deadline = DeadlineIn(timeoutSeconds * 1000LL);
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

    fcntl(pipeFds[1], F_SETFL, O_NONBLOCK);
    status_t readStatus = B_OK;
    int writeError = 0;
    while (got > 0) {
        writeError = WriteAll(pipeFds[1], buffer.data(), (size_t)got, deadline);
        if (writeError != 0)
            break;
        got = io->Read(buffer.data(), buffer.size());
        if (got < 0)
            readStatus = (status_t)got;
    }
    bool timedOut = writeError == ETIMEDOUT;
    // A message that could not be handed over whole must not be sent: the command is killed
    // before it sees the end of its input.
    bool cut = !timedOut && (readStatus != B_OK || (writeError != 0 && writeError != EPIPE));
    if (cut)
        kill(-pid, SIGKILL);
    close(pipeFds[1]);
    if (!cut && !timedOut)
        timedOut = !EndsBefore(pid, deadline);
    if (timedOut)
        EndGroup(pid);
    int waitStatus = 0;
    int waitError = Wait(pid, &waitStatus);

    if (timedOut) {
        why = program + " did not finish within " + std::to_string(timeoutSeconds) +
              (timeoutSeconds == 1 ? " second" : " seconds") + "; it was stopped";
        return B_TIMED_OUT;
    }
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

SendStage::SendStage(std::vector<std::string> command, int32 timeoutSeconds)
    : fCommand(std::move(command)), fTimeout(timeoutSeconds) {}

status_t SendStage::Process(ChainMessage& message, std::string* reason, std::string* where) {
    if (where)
        *where = message.entry.PathName();
    return RunSendCommand(fCommand, message.io, reason, fTimeout);
}
