/*
 * Points standard output and error at /dev/null and keeps duplicates of the old descriptors; a
 * saved value of -1 means that stream was left alone, so End can run twice.
 */
#include "hosts/mailprefs/addon_output.h"

#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

AddonOutputScope::AddonOutputScope(bool keep) {
    if (keep)
        return;
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null < 0)
        return;
    // What the program itself has buffered must leave through the real descriptors before dup2
    // replaces them.
    fflush(stdout);
    fflush(stderr);
    fSavedOut = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (isatty(STDERR_FILENO))
        fSavedErr = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fSavedOut >= 0)
        dup2(null, STDOUT_FILENO);
    if (fSavedErr >= 0)
        dup2(null, STDERR_FILENO);
    close(null);
}

AddonOutputScope::~AddonOutputScope() {
    End();
}

void AddonOutputScope::End() {
    // What the panels left in the buffers goes where they wrote it, not to the terminal.
    fflush(stdout);
    fflush(stderr);
    if (fSavedOut >= 0) {
        dup2(fSavedOut, STDOUT_FILENO);
        close(fSavedOut);
        fSavedOut = -1;
    }
    if (fSavedErr >= 0) {
        dup2(fSavedErr, STDERR_FILENO);
        close(fSavedErr);
        fSavedErr = -1;
    }
}
