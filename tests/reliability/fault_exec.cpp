// fault_exec: runs a program under the conditions of a fault, for the fault tests.
//
//   fault_exec [--fsize BYTES [--fsize-signal]] [--nobody] [--broken-pipe FD] [--close-fd N]
//              [--kill-when-entries DIR COUNT] [--kill-after-input BYTES] [--kill-signal SIGNAL]
//              [--kill-program-only] [--sync-fault "fail|kill|crash N"] [--open-fault MODE]
//              [--no-dev-null] -- PROGRAM [ARGS...]
//
// --fsize            a file-size limit (RLIMIT_FSIZE), SIGXFSZ ignored: writes past it fail
//                    with EFBIG, as on a full file system
// --fsize-signal     leave SIGXFSZ at its default instead: the write past the limit ends the
//                    program, as under a shell's `ulimit -f`
// --nobody           when run as root, become user and group 65534, so permissions count
// --broken-pipe      make descriptor FD (1 or 2) a pipe whose reader has gone, SIGPIPE at its
//                    default, as a shell pipeline leaves a program whose reader ended
// --kill-when-entries  SIGKILL the program once DIR holds COUNT visible entries
// --kill-after-input   pass the program only the first BYTES of standard input, then SIGKILL
//                    it once it has read them all and waits in a read of standard input for
//                    the rest
// --kill-signal      the signal number of those kills (default SIGKILL)
// --close-fd         start the program with descriptor N closed (may be given more than once)
// --no-dev-null      run the program in a mount namespace of its own with an empty /dev, so
//                    /dev/null cannot be opened; needs root, exits 95 when there is no namespace
// --sync-fault       preload sync_fault_shim: "fail N" makes the Nth of the program's fsync,
//                    fdatasync and syncfs calls fail with EIO; "kill N" SIGKILLs the program
//                    right after the Nth returns, as a crash between a sync and what follows;
//                    "crash N" SIGKILLs it in place of the Nth, as a crash just before it
// --open-fault       preload open_fault_shim with QUILL_OPEN_FAULT set to MODE ("no-tmpfile",
//                    "no-proc", "link-on-open NAME TARGET"; see the shim)
// A kill reaches the program's whole process group, the commands it started included, unless
// --kill-program-only is given: then only the program itself is killed, as by `kill -9 PID`.
//
// Exits with the program's status when it ended by itself or by exiting on the signal sent, 99
// when the signal killed it (the line "fault_exec: killed" on standard error), 98 when it
// ended before the kill condition.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct Options {
    long long fileSizeLimit = -1;
    bool fileSizeSignal = false;
    bool nobody = false;
    std::string watchDir;
    long watchCount = 0;
    long inputBytes = -1;
    int brokenPipeFd = -1;
    int killSignal = SIGKILL;
    std::vector<int> closeFds;
    bool killProgramOnly = false;
    std::string syncFault;
    std::string openFault;
    bool noDevNull = false;
};

[[noreturn]] void Fail(const char* what) {
    fprintf(stderr, "fault_exec: %s: %s\n", what, strerror(errno));
    _exit(97);
}

// Preloads `shim` with the environment variable `name` set to `value`.
void Preload(const char* shim, const char* name, const std::string& value) {
    std::string preload = shim;
    if (const char* more = getenv("LD_PRELOAD"); more != nullptr && more[0] != '\0')
        preload += std::string(":") + more;
    // A sanitizer build wants its runtime first; the shim comes before it.
    std::string asan = "verify_asan_link_order=0";
    if (const char* more = getenv("ASAN_OPTIONS"); more != nullptr && more[0] != '\0')
        asan += std::string(":") + more;
    if (setenv("LD_PRELOAD", preload.c_str(), 1) != 0 || setenv(name, value.c_str(), 1) != 0 ||
        setenv("ASAN_OPTIONS", asan.c_str(), 1) != 0)
        Fail("setenv");
}

void ApplySetup(const Options& options) {
    if (options.fileSizeLimit >= 0) {
        signal(SIGXFSZ, options.fileSizeSignal ? SIG_DFL : SIG_IGN);
        rlimit limit = {static_cast<rlim_t>(options.fileSizeLimit),
                        static_cast<rlim_t>(options.fileSizeLimit)};
        if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
            Fail("setrlimit");
    }
    if (options.brokenPipeFd >= 0) {
        int ends[2];
        if (pipe(ends) != 0 || dup2(ends[1], options.brokenPipeFd) < 0)
            Fail("pipe");
        close(ends[0]);
        if (ends[1] != options.brokenPipeFd)
            close(ends[1]);
        signal(SIGPIPE, SIG_DFL);
    }
    if (!options.syncFault.empty())
        Preload(SYNC_FAULT_SHIM, "QUILL_SYNC_FAULT", options.syncFault);
    if (!options.openFault.empty())
        Preload(OPEN_FAULT_SHIM, "QUILL_OPEN_FAULT", options.openFault);
    if (options.nobody && geteuid() == 0) {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            Fail("dropping privileges");
    }
    if (options.noDevNull) {
        if (unshare(CLONE_NEWNS) != 0) {
            fprintf(stderr, "fault_exec: no mount namespace: %s\n", strerror(errno));
            _exit(95);
        }
        // Private first, so the empty /dev stays in this namespace.
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("none", "/dev", "tmpfs", 0, nullptr) != 0)
            Fail("mount");
    }
    for (int fd : options.closeFds)
        close(fd);
}

long VisibleEntries(const std::string& dir) {
    long count = 0;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* entry = readdir(d))
            if (entry->d_name[0] != '.')
                count++;
        closedir(d);
    }
    return count;
}

// Whether process `pid` is blocked in a read of its standard input, as its /proc syscall file
// shows: the number of the call it waits in, then its first argument.
bool WaitsInReadOfInput(pid_t pid) {
    std::string path = "/proc/" + std::to_string(pid) + "/syscall";
    FILE* file = fopen(path.c_str(), "r");
    if (file == nullptr)
        Fail(path.c_str());
    long number = -1;
    unsigned long fd = 1;
    int fields = fscanf(file, "%ld %lx", &number, &fd);
    fclose(file);
    return fields == 2 && number == SYS_read && fd == 0;
}

int StatusOf(int wait) {
    if (WIFEXITED(wait))
        return WEXITSTATUS(wait);
    fprintf(stderr, "fault_exec: ended by signal %d\n", WTERMSIG(wait));
    return 96;
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int i = 1;
    for (; i < argc && strcmp(argv[i], "--") != 0; i++) {
        std::string arg = argv[i];
        if (arg == "--fsize" && i + 1 < argc)
            options.fileSizeLimit = atoll(argv[++i]);
        else if (arg == "--fsize-signal")
            options.fileSizeSignal = true;
        else if (arg == "--nobody")
            options.nobody = true;
        else if (arg == "--kill-when-entries" && i + 2 < argc) {
            options.watchDir = argv[++i];
            options.watchCount = atol(argv[++i]);
        } else if (arg == "--kill-after-input" && i + 1 < argc)
            options.inputBytes = atol(argv[++i]);
        else if (arg == "--broken-pipe" && i + 1 < argc)
            options.brokenPipeFd = atoi(argv[++i]);
        else if (arg == "--kill-signal" && i + 1 < argc)
            options.killSignal = atoi(argv[++i]);
        else if (arg == "--kill-program-only")
            options.killProgramOnly = true;
        else if (arg == "--close-fd" && i + 1 < argc)
            options.closeFds.push_back(atoi(argv[++i]));
        else if (arg == "--sync-fault" && i + 1 < argc)
            options.syncFault = argv[++i];
        else if (arg == "--open-fault" && i + 1 < argc)
            options.openFault = argv[++i];
        else if (arg == "--no-dev-null")
            options.noDevNull = true;
        else {
            fprintf(stderr, "fault_exec: unknown option %s\n", argv[i]);
            return 97;
        }
    }
    if (i + 1 >= argc) {
        fprintf(stderr, "fault_exec: no program\n");
        return 97;
    }
    char** program = argv + i + 1;

    bool selfKill =
        options.syncFault.rfind("kill", 0) == 0 || options.syncFault.rfind("crash", 0) == 0;
    if (options.watchDir.empty() && options.inputBytes < 0 && !selfKill) {
        ApplySetup(options);
        execv(program[0], program);
        Fail(program[0]);
    }

    int input[2] = {-1, -1};
    if (options.inputBytes >= 0 && pipe(input) != 0)
        Fail("pipe");
    pid_t pid = fork();
    if (pid < 0)
        Fail("fork");
    if (pid == 0) {
        setpgid(0, 0); // killed with whatever it started, as a session ends
        if (input[0] >= 0) {
            dup2(input[0], 0);
            close(input[0]);
            close(input[1]);
        }
        ApplySetup(options);
        execv(program[0], program);
        Fail(program[0]);
    }

    int wait = 0;
    if (options.inputBytes >= 0) {
        close(input[0]);
        std::string bytes(static_cast<size_t>(options.inputBytes), '\0');
        size_t got = fread(bytes.data(), 1, bytes.size(), stdin);
        if (write(input[1], bytes.data(), got) != static_cast<ssize_t>(got))
            Fail("write");
        // The pipe stays open, so once the program has read every byte it waits for more.
        for (;;) {
            int unread = 0;
            if (ioctl(input[1], FIONREAD, &unread) != 0)
                Fail("FIONREAD");
            if (unread == 0 && WaitsInReadOfInput(pid))
                break;
            if (waitpid(pid, &wait, WNOHANG) == pid) {
                fprintf(stderr, "fault_exec: ended before the kill\n");
                StatusOf(wait);
                return 98;
            }
            usleep(200);
        }
    } else if (!options.watchDir.empty()) {
        while (VisibleEntries(options.watchDir) < options.watchCount) {
            if (waitpid(pid, &wait, WNOHANG) == pid) {
                fprintf(stderr, "fault_exec: ended before the kill\n");
                StatusOf(wait);
                return 98;
            }
            usleep(200);
        }
    }
    if (!options.watchDir.empty() || options.inputBytes >= 0)
        kill(options.killProgramOnly ? pid : -pid, options.killSignal);
    waitpid(pid, &wait, 0);
    if (WIFSIGNALED(wait) && WTERMSIG(wait) == options.killSignal) {
        fprintf(stderr, "fault_exec: killed\n");
        return 99;
    }
    return StatusOf(wait);
}
