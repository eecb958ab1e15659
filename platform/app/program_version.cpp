/*
 * Reports the version string compiled in as QUILL_VERSION.
 */
#include "platform/app/program_version.h"

#include <cstdio>

#ifndef QUILL_VERSION
#error "QUILL_VERSION is set by platform/CMakeLists.txt from the project version"
#endif

const char* quill_version() {
    return QUILL_VERSION;
}

int print_version(const char* program) {
    printf("%s (quillmail) %s\n", program, QUILL_VERSION);
    // printf may only fill a buffer, so a write error can first appear at this flush.
    return fflush(stdout) == 0 && !ferror(stdout) ? 0 : 1;
}
