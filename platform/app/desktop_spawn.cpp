/*
 * Launches outside programs through posix_spawn and finds executables on PATH. The pids it starts
 * go into one process-wide list, and each later launch first sweeps that list for children that
 * have ended. Sweep, launch and recording run under one mutex, so concurrent callers never touch
 * the list together.
 */
#include "platform/app/desktop_spawn.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

extern char** environ;

namespace {

std::mutex gChildrenLock;
std::vector<pid_t> gChildren; // started and not yet reaped

// Reaps the children that have ended; never blocks.
void ReapEnded() {
    // waitpid returns 0 for a child that is still running, which keeps it listed. A negative
    // result, such as ECHILD for a child already reaped elsewhere, drops the pid because nothing
    // is left to wait for.
    std::erase_if(gChildren, [](pid_t pid) {
        int status;
        pid_t done = waitpid(pid, &status, WNOHANG);
        return done == pid || done < 0;
    });
}

bool IsSet(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

} // namespace

std::string find_program_on_path(const char* program) {
    if (program == nullptr || program[0] == '\0')
        return "";
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    // The bound is inclusive so that an empty last element counts: with "/bin:" the second round
    // has start 5 equal to size 5 and tries "./" plus the program.
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos)
            end = dirs.size();
        // An empty PATH element stands for the current directory.
        std::string candidate =
            (end > start ? dirs.substr(start, end - start) : std::string(".")) + "/" + program;
        struct stat st;
        if (stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = end + 1;
    }
    return "";
}

bool desktop_session_present() {
    return IsSet("DISPLAY") || IsSet("WAYLAND_DISPLAY");
}

bool spawn_detached(const std::vector<std::string>& argv) {
    if (argv.empty())
        return false;
    std::vector<char*> args;
    // These pointers borrow the strings of argv, which outlive the spawn call.
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0)
        return false;
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    std::lock_guard<std::mutex> guard(gChildrenLock);
    ReapEnded();
    pid_t pid;
    int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        return false;
    gChildren.push_back(pid);
    return true;
}
