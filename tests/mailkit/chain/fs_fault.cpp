/*
 * Puts versions of linkat and fsync in front of the real ones that read a few process-wide fault
 * settings before forwarding. A non-zero error number arms a fault: the call then sets errno,
 * returns -1, counts itself and does not reach the real function, whose address is looked up once
 * on first use. A fault outlives the test that armed it unless Clear or a zero error follows.
 */
#include "tests/mailkit/chain/fs_fault.h"

#include <cerrno>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

int gLinkError = 0;
std::string gLinkFrom;
int gSyncError = 0;
int gFailed = 0;

template <typename Function> Function Next(const char* symbol) {
    return reinterpret_cast<Function>(dlsym(RTLD_NEXT, symbol));
}

} // namespace

namespace fs_fault {

void FailLinks(int error, const std::string& from) {
    gLinkError = error;
    gLinkFrom = from;
    gFailed = 0;
}

void FailSyncs(int error) {
    gSyncError = error;
    gFailed = 0;
}

// Leaves gFailed alone, so Failed can still be read afterwards.
void Clear() {
    gLinkError = 0;
    gLinkFrom.clear();
    gSyncError = 0;
}

int Failed() {
    return gFailed;
}

} // namespace fs_fault

// The program's own definitions come before the C library's for every module loaded into it.
extern "C" int linkat(int oldDirFd, const char* oldPath, int newDirFd, const char* newPath,
                      int flags) {
    using Function = int (*)(int, const char*, int, const char*, int);
    static Function next = Next<Function>("linkat");
    if (gLinkError != 0 && (gLinkFrom.empty() || gLinkFrom == oldPath)) {
        gFailed++;
        errno = gLinkError;
        return -1;
    }
    return next(oldDirFd, oldPath, newDirFd, newPath, flags);
}

extern "C" int fsync(int fd) {
    using Function = int (*)(int);
    static Function next = Next<Function>("fsync");
    if (gSyncError != 0) {
        gFailed++;
        errno = gSyncError;
        return -1;
    }
    return next(fd);
}
