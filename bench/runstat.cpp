// runstat: runs one program and prints its wall time, its peak resident memory (the largest of
// the program and the children it waited for) and its exit status, as one line on standard
// output: "<seconds> <peak KiB> <status>". The program's standard streams go to the files
// named, /dev/null by default, so that terminal output costs nothing.
//
//   runstat [--stdin FILE] [--stdout FILE] [--stderr FILE] -- PROGRAM [ARGS...]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

int usage(const char* program) {
    fprintf(stderr,
            "usage: %s [--stdin FILE] [--stdout FILE] [--stderr FILE] -- PROGRAM [ARGS...]\n",
            program);
    return 2;
}

bool Redirect(const char* path, int target, int flags) {
    int fd = open(path, flags, 0666);
    if (fd < 0 || dup2(fd, target) < 0)
        return false;
    close(fd);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    const char* in = "/dev/null";
    const char* out = "/dev/null";
    const char* err = "/dev/null";
    int index = 1;
    for (; index < argc; index++) {
        if (strcmp(argv[index], "--") == 0) {
            index++;
            break;
        }
        if (index + 1 >= argc)
            return usage(argv[0]);
        if (strcmp(argv[index], "--stdin") == 0)
            in = argv[++index];
        else if (strcmp(argv[index], "--stdout") == 0)
            out = argv[++index];
        else if (strcmp(argv[index], "--stderr") == 0)
            err = argv[++index];
        else
            return usage(argv[0]);
    }
    if (index >= argc)
        return usage(argv[0]);

    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    pid_t child = fork();
    if (child < 0) {
        perror("fork");
        return 1;
    }
    if (child == 0) {
        if (!Redirect(in, STDIN_FILENO, O_RDONLY) ||
            !Redirect(out, STDOUT_FILENO, O_WRONLY | O_CREAT | O_TRUNC) ||
            !Redirect(err, STDERR_FILENO, O_WRONLY | O_CREAT | O_TRUNC)) {
            perror("runstat: redirect");
            _exit(127);
        }
        execvp(argv[index], argv + index);
        perror(argv[index]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
        if (errno != EINTR) {
            perror("wait4");
            return 1;
        }
    }
    timespec end;
    clock_gettime(CLOCK_MONOTONIC, &end);
    double seconds = static_cast<double>(end.tv_sec - start.tv_sec) +
                     static_cast<double>(end.tv_nsec - start.tv_nsec) / 1e9;
    // The children's peak counts too: a tool that runs a helper per message is measured whole.
    rusage children{};
    getrusage(RUSAGE_CHILDREN, &children);
    long peak = usage.ru_maxrss > children.ru_maxrss ? usage.ru_maxrss : children.ru_maxrss;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    printf("%.6f %ld %d\n", seconds, peak, code);
    return 0;
}
