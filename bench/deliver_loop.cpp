// deliver_loop: starts one delivery agent per message, as a mail transfer agent does: for each
// message file, PROGRAM runs with that file on its standard input (standard output and error to
// /dev/null), and its wall time is taken from just before the fork to its end. Prints one line:
// "<median ms> <total s> <peak KiB> <failures>", where the peak is the largest peak resident
// memory of one agent and a failure is an agent that did not exit 0.
//
//   deliver_loop MESSAGE... -- PROGRAM [ARGS...]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double Now() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (double)now.tv_sec + (double)now.tv_nsec / 1e9;
}

} // namespace

int main(int argc, char** argv) {
    int separator = 1;
    while (separator < argc && strcmp(argv[separator], "--") != 0)
        separator++;
    if (separator + 1 >= argc) {
        fprintf(stderr, "usage: %s MESSAGE... -- PROGRAM [ARGS...]\n", argv[0]);
        return 2;
    }
    int devNull = open("/dev/null", O_WRONLY);
    std::vector<double> times;
    long peak = 0;
    int failures = 0;
    double started = Now();
    for (int i = 1; i < separator; i++) {
        int in = open(argv[i], O_RDONLY);
        if (in < 0) {
            perror(argv[i]);
            return 1;
        }
        double start = Now();
        pid_t child = fork();
        if (child < 0) {
            perror("fork");
            return 1;
        }
        if (child == 0) {
            dup2(in, STDIN_FILENO);
            dup2(devNull, STDOUT_FILENO);
            dup2(devNull, STDERR_FILENO);
            execvp(argv[separator + 1], argv + separator + 1);
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        times.push_back((Now() - start) * 1000.0);
        close(in);
        peak = std::max(peak, usage.ru_maxrss);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            failures++;
    }
    double total = Now() - started;
    std::sort(times.begin(), times.end());
    size_t n = times.size();
    double median = n % 2 ? times[n / 2] : (times[n / 2 - 1] + times[n / 2]) / 2;
    printf("%.4f %.3f %ld %d\n", median, total, peak, failures);
    return 0;
}
